#!/usr/bin/env bash
# Installs what the build needs (Debian packages, Python build tools) and the
# quarnet module itself. Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

if command -v apt-get >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  missing=()
  # zsh: the completion script is tested in it.
  for pkg in git g++ libyaml-dev nlohmann-json3-dev libgtest-dev zsh; do
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
fi

# Debian's own Python needs pip and headers from apt, and marks itself as
# externally managed; a Python of one's own has them and ignores the flag.
if ! python3 -m pip --version >/dev/null 2>&1 && command -v apt-get >/dev/null 2>&1; then
  apt-get update -qq
  apt-get install -y -qq python3-pip python3-dev >/dev/null
fi
export PIP_BREAK_SYSTEM_PACKAGES=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore

python3 -m pip install -q "cmake>=3.26" ninja "scikit-build-core>=0.10"
python3 -m pip install -q --no-build-isolation .

# Under pyenv, a newly installed command (qn) needs its shim before it can be
# run by name.
if command -v pyenv >/dev/null 2>&1; then pyenv rehash; fi
