#!/usr/bin/env bash
# Runs the C++ unit tests and the Python tests against an engine built by
# clang with AddressSanitizer and UndefinedBehaviorSanitizer (and the standard
# library's own checks). The module is installed into a virtual environment of
# its own under build/sanitize, which sees the current interpreter's other
# packages; every process the Python tests start runs with the sanitizer
# runtime preloaded and writes any report to build/sanitize/reports. Fails on
# a test failure or on any report. Arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD/build/sanitize
export PIP_BREAK_SYSTEM_PACKAGES=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore

bash scripts/apt-need.sh clang libclang-rt-14-dev
python3 -m pip install -q -r requirements-test.txt

venv=$root/venv
if [ ! -x "$venv/bin/python" ]; then
  if ! python3 -m venv --without-pip "$venv" 2>/dev/null; then
    bash scripts/apt-need.sh python3-venv
    python3 -m venv --without-pip "$venv"
  fi
fi
# The environment's own folder comes first on the path, so its quarnet wins
# over the one installed beside pytest and the build tools.
python3 - "$venv/bin/python" <<'PY'
import site, subprocess, sys
dirs = site.getsitepackages() + [site.getusersitepackages()]
inner = subprocess.run([sys.argv[1], "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"],
                       capture_output=True, text=True, check=True).stdout.strip()
with open(inner + "/outer-packages.pth", "w") as f:
    f.write("import site; " + "; ".join(f"site.addsitedir({d!r})" for d in dirs) + "\n")
PY

# One build for both: the module (its sanitizer runtime comes from the
# preload below) and the C++ tests (linked with the runtime).
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all -D_GLIBCXX_ASSERTIONS"
CC=clang CXX=clang++ "$venv/bin/python" -m pip install -q --no-build-isolation --no-deps --force-reinstall \
  -C build-dir="$root/build" -C cmake.build-type=Debug \
  -C cmake.define.CMAKE_CXX_FLAGS="$flags" -C cmake.define.CMAKE_C_FLAGS="$flags" \
  -C cmake.define.QUARNET_BUILD_TESTS=ON .

reports=$root/reports
rm -rf "$reports" && mkdir -p "$reports"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
"$root/build/quarnet_tests" --gtest_brief=1

# CPython does not free everything at exit, so leaks are looked for in the
# C++ tests only.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=0:log_path=$reports/asan
export UBSAN_OPTIONS=$UBSAN_OPTIONS:log_path=$reports/ubsan
export PATH=$venv/bin:$PATH
export LD_PRELOAD
LD_PRELOAD=$(clang -print-file-name=libclang_rt.asan-x86_64.so)
status=0
(
  cd tests/python
  python -c 'import quarnet, sys; sys.exit(not quarnet.__file__.startswith(sys.prefix))' ||
    { echo "the sanitized module is not the one imported" >&2; exit 1; }
  python -m pytest -q -p no:cacheprovider "$@"
) || status=$?
unset LD_PRELOAD
if [ -n "$(ls -A "$reports")" ]; then
  cat "$reports"/* >&2
  echo "sanitizer reports above" >&2
  exit 1
fi
exit "$status"
