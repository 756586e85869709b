#!/usr/bin/env bash
# Installs what the build needs (Debian packages, Python build tools) and the
# quarnet module itself. Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

if command -v apt-get >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  missing=()
  for pkg in git g++ libyaml-dev nlohmann-json3-dev libgtest-dev; do
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
fi

python3 -m pip install -q --disable-pip-version-check "cmake>=3.26" ninja "scikit-build-core>=0.10"
python3 -m pip install -q --disable-pip-version-check --no-build-isolation .
