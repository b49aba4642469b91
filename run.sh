#!/usr/bin/env bash
# Builds the program and runs it. Arguments are passed to the program, e.g.
#   ./run.sh --bios path/to/SCPH1001.BIN --disc path/to/game.cue
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tolvane
exec build/tolvane "$@"
