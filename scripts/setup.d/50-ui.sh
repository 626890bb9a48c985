#!/usr/bin/env bash
# The front end's npm packages (Vite, TypeScript, Preact, vitest, playwright-core),
# installed exactly as package-lock.json pins them. Skipped when they are already there.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
ui="$here/ui"

if ! command -v npm >/dev/null 2>&1; then
  echo "[setup] installing nodejs and npm"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends nodejs npm
fi

stamp="$ui/node_modules/.tw-lock-hash"
want=$(sha256sum "$ui/package-lock.json" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -x "$ui/node_modules/.bin/vite" ]; then
  exit 0
fi
echo "[setup] npm ci in ui/"
(cd "$ui" && npm ci --no-audit --no-fund --loglevel=error)
echo "$want" > "$stamp"
