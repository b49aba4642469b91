#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing, using sudo when not run as
# root:
#   scripts/setup-deps.sh run    what building and running the program need
#                                (./run.sh)
#   scripts/setup-deps.sh test   that, and the test, benchmark and fuzz tools
#                                (./test.sh): GoogleTest, Google Benchmark, a
#                                private X server for the window tests, sox and
#                                zlib for checking the files the program writes,
#                                clang-14 and its runtime libraries
#                                (libclang-rt-14-dev, with libFuzzer)
set -euo pipefail
profile="${1:-test}"

run_packages=(
  build-essential cmake ninja-build pkg-config python3
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
  libsdl2-dev libimgui-dev libtoml11-dev libfmt-dev libstb-dev
  libgl-dev libgl1-mesa-dev libgl1-mesa-dri zenity
  fonts-lato fonts-noto-core fonts-noto-cjk fontconfig
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  mesa-utils xvfb xauth libxtst6 genisoimage xorriso sox zlib1g-dev
  clang-14 libclang-rt-14-dev
)
case "$profile" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: scripts/setup-deps.sh run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup-deps: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
