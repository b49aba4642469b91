#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite
# (each test on its own through ctest, then each test binary whole in a shuffled
# order), then runs each benchmark once as a smoke test, builds the Release
# configuration once (no tests), then runs the suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target for 30
# seconds (with clang). Warnings are errors here.
#   ./test.sh            everything
#   ./test.sh --quick    the normal build's tests only
#   ./test.sh --asan     the sanitizer build's tests and the fuzz targets only
set -euo pipefail
cd "$(dirname "$0")"
mode="${1:-all}"
jobs="$(nproc)"

# Each stage says how long it took, and the run ends with the list, so a slow
# stage shows in CI's log without timing anything by hand.
stage_times=()
stage_name="" stage_start=0
stage() {  # name of the stage that starts now ("" ends the last one)
  if [ -n "$stage_name" ]; then
    local took=$((SECONDS - stage_start))
    printf '== %s took %dm%02ds\n' "$stage_name" $((took / 60)) $((took % 60))
    stage_times+=("$(printf '%-44s %3dm%02ds' "$stage_name" $((took / 60)) $((took % 60)))")
  fi
  stage_name="$1" stage_start=$SECONDS
  [ -z "$1" ] || echo "== $1"
}

# The list is printed however the run ends, a failed stage last.
print_stage_times() {
  stage ""
  echo "== stage times"
  [ ${#stage_times[@]} -eq 0 ] || printf '   %s\n' "${stage_times[@]}"
  printf '   %-44s %3dm%02ds\n' "in all" $((SECONDS / 60)) $((SECONDS % 60))
}
trap print_stage_times EXIT

stage "installing missing packages"
scripts/setup-deps.sh test

run_suite() {  # label, build-dir, extra cmake args...
  local label="$1" dir="$2"; shift 2
  stage "$label: build"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  stage "$label: tests"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error
}

# Each test binary once more as a single process, its tests in a shuffled but
# fixed order: every test must set up the module state it depends on, whatever
# ran before it in the same process.
run_whole_binaries() {  # build-dir
  local dir="$1" t
  stage "whole test binaries, shuffled"
  for t in "$dir"/tests/test_*; do
    [ -f "$t" ] && [ -x "$t" ] || continue
    echo "-- $t (one process, shuffled)"
    (cd "$dir/testwork" && "../tests/${t##*/}" --gtest_shuffle --gtest_random_seed=2323 --gtest_brief=1)
  done
}

if [ "$mode" = "all" ] || [ "$mode" = "--quick" ]; then
  run_suite "normal build" build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_TESTS=ON -DTOLVANE_BENCH=ON -DTOLVANE_WERROR=ON
  run_whole_binaries build
fi

if [ "$mode" = "all" ]; then
  stage "Release build, as a packager makes it (no tests; warnings are errors)"
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_WERROR=ON -DTOLVANE_TESTS=OFF \
    -DTOLVANE_BENCH=OFF >/dev/null
  cmake --build build-release -j "$jobs"
fi

if [ "$mode" = "all" ]; then
  stage "benchmarks (one short run each, no timing checks)"
  # Run in the build's scratch folder: some write pictures, reports and slot files
  # into the working directory.
  for b in build/bench/bench_*; do
    [ -x "$b" ] || continue
    echo "-- $b"
    (cd build/testwork && "../bench/${b##*/}" --benchmark_min_time=0.01 >/dev/null)
  done
fi

if [ "$mode" = "all" ] || [ "$mode" = "--asan" ]; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_suite "sanitizer build" build-asan -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_TESTS=ON -DTOLVANE_SANITIZE=ON -DTOLVANE_BENCH=OFF -DTOLVANE_WERROR=ON
  # Each reader of outside input fuzzed briefly; any finding fails the run.
  if command -v clang++-14 >/dev/null || command -v clang++ >/dev/null; then
    stage "fuzz targets (30 seconds each)"
    scripts/fuzz.sh all 30
  else
    echo "== fuzz targets skipped: clang is not installed"
  fi
fi
echo "test.sh: all passed"
