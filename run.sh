#!/usr/bin/env bash
# Builds the program and runs it. Arguments are passed to the program, e.g.
#   ./run.sh --bios path/to/SCPH1001.BIN --disc path/to/game.cue
# When no BIOS is named (neither --bios nor a bare argument), it plays the demo
# instead: the boot ROM of tests/guest/frontend/disc_boot.c loads the play demo
# (tests/guest/frontend/playdemo.c) from a disc image made at build time, in a
# window (headless where there is no display), in build/demo-run/.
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

cmake --build build --target tolvane guest_playdemo_disc
run_dir="$PWD/build/demo-run"
mkdir -p "$run_dir"
cd "$run_dir"
# A window where there is a display to show it on; headless elsewhere.
view=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  view=(--headless)
  echo "run.sh: no display; running the play demo headless (it ends by itself after 600 frames)"
else
  echo "run.sh: no BIOS named; playing the demo (arrow keys move the square, X changes its colours,"
  echo "        Enter writes memory card 1, Right Shift (Select) or closing the window ends it)"
fi
exec ../tolvane --no-launcher "${view[@]}" --bios ../guest/disc_boot.rom --disc ../guest/playdemo.cue \
  --memcard-dir "$run_dir/cards" --window-title "tolvane play demo" "$@"
