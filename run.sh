#!/usr/bin/env bash
# Builds the program and runs it. Arguments are passed to the program, e.g.
#   ./run.sh --bios path/to/SCPH1001.BIN --disc path/to/game.cue
# When no BIOS is named (neither --bios nor a bare argument), it runs the demo
# boot ROM built from tests/guest/frontend/demo.c instead, headless, in
# build/demo-run/, and prints what the demo reported.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# Does the command line name a BIOS? Options with a value skip it.
names_bios=0
args=("$@")
i=0
while [ "$i" -lt "${#args[@]}" ]; do
  case "${args[$i]}" in
    --bios) names_bios=1; i=$((i + 2)); continue ;;
    --game|--disc|--debug-port|--memcard-dir|--renderer|--window-title) i=$((i + 2)); continue ;;
    -*) ;;
    *) names_bios=1 ;;
  esac
  i=$((i + 1))
done

if [ "$names_bios" -eq 1 ]; then
  cmake --build build --target tolvane
  exec build/tolvane "$@"
fi

cmake --build build --target tolvane guest_demo
run_dir="$PWD/build/demo-run"
mkdir -p "$run_dir"
cd "$run_dir"
rm -f psx_cps_exit_trace.json
echo "run.sh: no BIOS named; running the demo boot ROM headless (build/guest/demo.rom)"
set +e
../tolvane --headless --bios ../guest/demo.rom --memcard-dir "$run_dir/cards" "$@"
status=$?
set -e
# The demo ends with its stack pointer just above its report, so the exit trace's
# stack words are the report.
python3 - <<'PY'
import json, sys
try:
    trace = json.load(open("psx_cps_exit_trace.json"))
except (OSError, ValueError):
    print("demo: no exit trace was written")
    sys.exit(0)
words = {int(w["addr"], 16): int(w["val"], 16) for w in trace["stack"]}
box = [words.get(0x801FFC00 + 4 * i) for i in range(40)]
if box[0] != 0x53525654:
    print("demo: no report; the guest stopped at PC=%s without running the demo "
          "(guest execution is not available in this build yet)" % trace["final_pc"])
    sys.exit(0)
status, values = box[1], box[4:]
print("demo: status %d (%s)" % (status, "every step answered" if status == 0 else
      {1: "GPU not ready", 2: "no CD-ROM answer", 3: "no pad acknowledge"}.get(status, "failed")))
print("demo: GPUSTAT 0x%08X" % values[0])
print("demo: CD-ROM Getstat answered INT%d, status 0x%02X" % (values[1], values[2]))
if status == 0:
    print("demo: pad 1 ID 0x%02X (%s), buttons 0x%04X" % (values[3],
          {0x41: "digital", 0x73: "analog"}.get(values[3], "unknown"), values[5]))
PY
exit "$status"
