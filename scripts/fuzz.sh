#!/usr/bin/env bash
# Runs one fuzz target for a number of seconds:
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#   scripts/fuzz.sh all SECONDS      each target in turn
# Targets: disc exe toml ini savestate gpu shard debug (the readers of outside input;
# debug runs request lines through the debug server's command table).
# Builds them with clang in build-fuzz (AddressSanitizer, UndefinedBehaviorSanitizer
# and libFuzzer), with seeds made from the project's fixtures. What the run finds
# grows build-fuzz/fuzz/corpus/TARGET; a crash, leak, timeout or memory blow-up is
# saved as build-fuzz/fuzz/findings/TARGET-* and the script exits non-zero.
# Reproduce one with: build-fuzz/fuzz/fuzz_TARGET FILE
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(disc exe toml ini savestate gpu shard debug)
if [ $# -lt 2 ]; then
  echo "usage: scripts/fuzz.sh TARGET|all SECONDS [libFuzzer options...]  (targets: ${targets[*]})" >&2
  exit 2
fi
target="$1" seconds="$2"
shift 2
if [ "$target" = "all" ]; then
  for t in "${targets[@]}"; do "$0" "$t" "$seconds" "$@"; done
  exit 0
fi
case " ${targets[*]} " in
  *" $target "*) ;;
  *) echo "fuzz.sh: no target '$target' (targets: ${targets[*]})" >&2; exit 2 ;;
esac

cc=clang cxx=clang++
if command -v clang++-14 >/dev/null; then cc=clang-14 cxx=clang++-14; fi
if ! command -v "$cxx" >/dev/null; then
  echo "fuzz.sh: clang++ not found (scripts/setup-deps.sh installs it)" >&2
  exit 2
fi
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
jobs="${FUZZ_JOBS:-$(nproc)}"
build="$PWD/build-fuzz"  # absolute: a target may change its working directory
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" "${launcher[@]}" \
  -DTOLVANE_FUZZ=ON -DTOLVANE_TESTS=OFF -DTOLVANE_BENCH=OFF -DTOLVANE_GUEST=OFF -DTOLVANE_WERROR=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "fuzz_$target"

corpus="$build/fuzz/corpus/$target"
findings="$build/fuzz/findings"
mkdir -p "$corpus" "$findings"
echo "== fuzz_$target for ${seconds}s"
# Standard output and error are closed (the readers' own messages); libFuzzer's and
# the sanitizers' reports still reach the terminal through a copy of standard error.
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}" \
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
  -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
  "$@" "$corpus" "$build/fuzz/seeds/$target"
