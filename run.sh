#!/usr/bin/env bash
# Builds the program and runs it. Arguments are passed to the program, e.g.
#   ./run.sh --bios path/to/SCPH1001.BIN --disc path/to/game.cue
# Paths are taken from where run.sh is called, and the program runs there (its
# reports land in that folder). When no BIOS is named (neither --bios nor a bare
# argument), it plays the demo instead: the boot ROM of
# tests/guest/frontend/disc_boot.c loads the play demo
# (tests/guest/frontend/playdemo.c) from a disc image made at build time, in a
# window (headless where there is no display), in build/demo-run/, and says
# afterwards what the demo did.
set -euo pipefail
here="$PWD"
root="$(cd "$(dirname "$0")" && pwd)"

# A path argument as the program must see it once run.sh has changed folder.
from_here() {
  if [ -z "$1" ]; then printf '%s' "$1"; else realpath -ms -- "$1"; fi
}

# The arguments with their paths made absolute; does the command line name a
# BIOS (or ask only for the program's help or version)?
names_bios=0
args=()
next=""
for a in "$@"; do
  case "$next" in
    path) args+=("$(from_here "$a")"); next=""; continue ;;
    value) args+=("$a"); next=""; continue ;;
  esac
  case "$a" in
    --bios) names_bios=1; next=path ;;
    --game|--disc|--memcard-dir) next=path ;;
    --debug-port|--renderer|--window-title) next=value ;;
    -h|--help|--version) names_bios=1 ;;
    -*) ;;
    *) names_bios=1; a="$(from_here "$a")" ;;
  esac
  args+=("$a")
done

cd "$root"
scripts/setup-deps.sh run
# A first configure leaves the tests and benchmarks out: their tools are
# ./test.sh's to install, and it turns them on in the same build folder.
configure=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
[ -f build/CMakeCache.txt ] || configure+=(-DTOLVANE_TESTS=OFF -DTOLVANE_BENCH=OFF)
cmake -S . -B build -G Ninja "${configure[@]}" >/dev/null

if [ "$names_bios" -eq 1 ]; then
  cmake --build build --target tolvane
  cd "$here"
  exec "$root/build/tolvane" "${args[@]}"
fi

cmake --build build --target tolvane guest_playdemo_disc
run_dir="$root/build/demo-run"
mkdir -p "$run_dir"
cd "$run_dir"
rm -f psx_cps_exit_trace.json
# A window where there is a display to show it on; headless elsewhere.
view=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  view=(--headless)
  echo "run.sh: no display; running the play demo headless (it ends by itself after 600 frames)"
else
  echo "run.sh: no BIOS named; playing the demo (arrow keys move the square, Q and W turn it,"
  echo "        X changes its colours, Enter writes memory card 1, Right Shift (Select) or closing"
  echo "        the window ends it)"
fi
set +e
"$root/build/tolvane" --no-launcher "${view[@]}" --bios "$root/build/guest/disc_boot.rom" \
  --disc "$root/build/guest/playdemo.cue" --memcard-dir "$run_dir/cards" --window-title "tolvane play demo" \
  "${args[@]}"
status=$?
set -e

# What the demo did, from its report: it ends with its stack pointer just above
# its mailbox, so the exit trace's stack words are the mailbox (a closed window
# leaves no exit trace, and nothing to say).
python3 - "$run_dir" <<'PY'
import json, os, sys
run_dir = sys.argv[1]
try:
    trace = json.load(open(os.path.join(run_dir, "psx_cps_exit_trace.json")))
except (OSError, ValueError):
    sys.exit(0)
words = {int(w["addr"], 16): int(w["val"], 16) for w in trace["stack"]}
box = [words.get(0x801FFC00 + 4 * i, 0) for i in range(40)]
if box[0] != 0x53525654:
    print("demo: no report; the guest stopped at PC=%s" % trace["final_pc"])
    sys.exit(0)
if box[1] != 0:
    print("demo: the boot ROM stopped with status %d before the demo ran "
          "(codes in tests/guest/frontend/disc_boot.c)" % box[1])
    sys.exit(0)
frames, presses, card, writes = box[4 + 0], box[4 + 10], box[4 + 5], box[4 + 6]
print("demo: %d frames shown" % frames)
print("demo: pad 1: %s" % ("no button pressed" if presses == 0 else
                           "%d button press%s seen" % (presses, "" if presses == 1 else "es")))
card_text = {0: "not written", 1: "written", 2: "not written (no card answered)",
             3: "not written (the card refused the write)"}.get(card, "status %d" % card)
print("demo: memory card 1 %s%s" % (card_text, " (%d write%s)" % (writes, "" if writes == 1 else "s")
                                    if writes else ""))
PY
exit "$status"
