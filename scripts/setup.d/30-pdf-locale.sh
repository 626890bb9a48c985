#!/usr/bin/env bash
# The PDF binding's content-stream numbers are checked under a German locale, whose
# decimal separator is a comma. Generate it once when missing.
set -euo pipefail
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
