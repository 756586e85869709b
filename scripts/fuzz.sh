#!/usr/bin/env bash
# Fuzzes every target in tests/fuzz/targets with libFuzzer for a bounded time,
# starting from its committed seed corpus, over an engine built by clang with
# the address and undefined-behaviour sanitizers. Fails on the first crash,
# sanitizer report, broken check, time-out or memory blow-up; the input that
# caused it is left in build/fuzz/crashes for adding to the corpus as a
# regression case. Usage: scripts/fuzz.sh [seconds per target] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-25}
shift || true

bash scripts/apt-need.sh clang libclang-rt-14-dev

build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUARNET_BUILD_FUZZ=ON >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in tests/fuzz/targets/*.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:allocator_may_return_null=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p "$build/crashes"
for name in "${targets[@]}"; do
  # New inputs go to a scratch folder; the committed seeds are only read.
  scratch="$build/corpus/$name"
  mkdir -p "$scratch"
  echo "fuzz $name: ${seconds}s"
  if ! "$build/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=0 -artifact_prefix="$build/crashes/$name-" \
      "$scratch" "tests/fuzz/corpus/$name" >"$build/$name.log" 2>&1; then
    tail -n 60 "$build/$name.log"
    echo "fuzz $name: failed; the input is in $build/crashes" >&2
    exit 1
  fi
  grep -E "^(Done|#[0-9]+.*DONE)" "$build/$name.log" | tail -n 1 || true
done
