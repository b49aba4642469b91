#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the program need,
# when they are missing (clang-14 and its runtime libraries, libclang-rt-14-dev,
# with libFuzzer, for the fuzz targets). Uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
  libsdl2-dev libimgui-dev libtoml11-dev libfmt-dev libstb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgl1-mesa-dev libgl1-mesa-dri mesa-utils
  xvfb xauth libxtst6 genisoimage xorriso sox zenity zlib1g-dev
  fonts-lato fonts-noto-core fonts-noto-cjk fontconfig
  clang-14 libclang-rt-14-dev
)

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
