#!/usr/bin/env bash
# Runs every test: the C++ unit tests, then the Python tests against the
# installed module (install it first with scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

export PIP_BREAK_SYSTEM_PACKAGES=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore
python3 -m pip install -q -r requirements-test.txt

cmake -S . -B build/tests -G Ninja -DQUARNET_BUILD_TESTS=ON >/dev/null
cmake --build build/tests -j2 --target quarnet_tests
build/tests/quarnet_tests --gtest_brief=1

# Run from outside the source tree so the installed module is what is tested.
cd tests/python
python3 -m pytest -q -p no:cacheprovider "$@"
