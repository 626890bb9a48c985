#!/usr/bin/env bash
# ONNX Runtime for the model runners, in one folder the project owns:
#   lib/libonnxruntime.so.1  the 1.30.0 runtime, taken from the npm package with `npm pack`
#                            (a plain install runs a post-install script that downloads
#                            GPU libraries and fails offline);
#   include/                 the C API headers of Debian trixie's libonnxruntime-dev, fetched
#                            through a private apt configuration so that the machine's own apt
#                            sources, state and cache stay untouched.
# The program never links the runtime: it loads a verified copy from the models directory.
# Tests copy lib/libonnxruntime.so.1 from here; the build compiles against include/.
# Runs after 50-ui.sh, which brings npm.
set -euo pipefail

ORT_VERSION=1.30.0
HEADERS_VERSION=1.21.0+dfsg-1
prefix=${TW_ORT_PREFIX:-/opt/tarnwerk/onnxruntime}
lib="$prefix/lib/libonnxruntime.so.1"
hdr="$prefix/include/onnxruntime_c_api.h"

if [ -f "$lib" ] && [ "$(cat "$prefix/lib/.version" 2>/dev/null)" = "$ORT_VERSION" ] &&
   [ -f "$hdr" ] && [ "$(cat "$prefix/include/.version" 2>/dev/null)" = "$HEADERS_VERSION" ]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$prefix/lib" "$prefix/include"

if ! [ -f "$lib" ] || [ "$(cat "$prefix/lib/.version" 2>/dev/null)" != "$ORT_VERSION" ]; then
  echo "[setup] ONNX Runtime $ORT_VERSION (npm pack onnxruntime-node)"
  (cd "$work" && npm pack --silent "onnxruntime-node@$ORT_VERSION" >/dev/null)
  tar -xzf "$work/onnxruntime-node-$ORT_VERSION.tgz" -C "$work"
  found=$(find "$work/package" -path '*linux/x64/*' -name 'libonnxruntime.so.1*' -type f | head -n 1)
  if [ -z "$found" ]; then
    echo "[setup] libonnxruntime.so.1 not found in onnxruntime-node-$ORT_VERSION" >&2
    exit 1
  fi
  install -m 0644 "$found" "$lib.tmp"
  mv -f "$lib.tmp" "$lib"
  echo "$ORT_VERSION" > "$prefix/lib/.version"
fi

if ! [ -f "$hdr" ] || [ "$(cat "$prefix/include/.version" 2>/dev/null)" != "$HEADERS_VERSION" ]; then
  echo "[setup] ONNX Runtime C API headers (libonnxruntime-dev $HEADERS_VERSION)"
  # The mirror is the one this machine already uses for Debian; only the suite differs.
  mirror=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    mirror=$(awk '/^URIs:/ {for (i = 2; i <= NF; i++) if ($i !~ /security/) {print $i; exit}}' "$f")
    [ -n "$mirror" ] && break
  done
  if [ -z "$mirror" ]; then
    mirror=$(awk '$1 == "deb" && $0 !~ /security/ {for (i = 2; i <= NF; i++) if ($i ~ /^(https?|file):/) {print $i; exit}}' \
      /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | head -n 1)
  fi
  if [ -z "$mirror" ]; then
    echo "[setup] no Debian mirror configured in /etc/apt" >&2
    exit 1
  fi
  apt_root="$work/apt"
  mkdir -p "$apt_root/lists/partial" "$apt_root/archives/partial" "$apt_root/etc/preferences.d" \
    "$apt_root/etc/sources.list.d"
  : > "$apt_root/status"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" \
    > "$apt_root/etc/sources.list"
  apt_opts=(-o "Dir::Etc::SourceList=$apt_root/etc/sources.list"
    -o "Dir::Etc::SourceParts=$apt_root/etc/sources.list.d"
    -o "Dir::Etc::Preferences=$apt_root/etc/preferences"
    -o "Dir::Etc::PreferencesParts=$apt_root/etc/preferences.d"
    -o "Dir::State=$apt_root" -o "Dir::State::Lists=$apt_root/lists"
    -o "Dir::State::status=$apt_root/status"
    -o "Dir::Cache=$apt_root" -o "Dir::Cache::archives=$apt_root/archives"
    -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
    -o "APT::Sandbox::User=root" -o "APT::Architecture=amd64" -o "APT::Architectures::=amd64"
    -o "Acquire::Languages=none" -o "Acquire::IndexTargets::deb::DEP-11::DefaultEnabled=false"
    -o "Acquire::IndexTargets::deb::DEP-11-icons::DefaultEnabled=false"
    -o "Acquire::IndexTargets::deb::Contents-deb::DefaultEnabled=false")
  apt-get "${apt_opts[@]}" -qq update
  (cd "$work" && apt-get "${apt_opts[@]}" -qq download "libonnxruntime-dev=$HEADERS_VERSION")
  deb=$(ls "$work"/libonnxruntime-dev_*.deb)
  dpkg-deb -x "$deb" "$work/dev"
  src=$(dirname "$(find "$work/dev" -name onnxruntime_c_api.h | head -n 1)")
  if [ ! -f "$src/onnxruntime_c_api.h" ]; then
    echo "[setup] onnxruntime_c_api.h not found in $deb" >&2
    exit 1
  fi
  rm -rf "$prefix/include.new"
  mkdir -p "$prefix/include.new"
  cp -a "$src"/. "$prefix/include.new/"
  echo "$HEADERS_VERSION" > "$prefix/include.new/.version"
  rm -rf "$prefix/include"
  mv "$prefix/include.new" "$prefix/include"
fi
echo "[setup] ONNX Runtime ready in $prefix"
