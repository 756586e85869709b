#!/usr/bin/env bash
# Installs the named Debian packages that are not installed yet (nothing to
# do where there is no apt-get).
set -euo pipefail
command -v apt-get >/dev/null 2>&1 || exit 0
missing=()
for pkg in "$@"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi
