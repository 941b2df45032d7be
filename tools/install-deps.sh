#!/usr/bin/env bash
# Installs the Debian packages kelo needs to build, test and demonstrate itself, when missing.
set -euo pipefail

packages=(
  cmake g++ pkg-config make git clang-format
  python3            # the include-order check of the test script
  libsdl1.2-dev      # the SDL 1.2 library kelo is built against
  libsdl1.2-compat   # SDL 1.2 on SDL 2: the tests run against it a second time
  libgtest-dev libbenchmark-dev
  libpng-dev                             # snapshots to PNG
  libsdl-ttf2.0-dev fonts-dejavu-core    # the readout drawn over the picture
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev  # decoding compressed sequences
  xvfb xdotool x11-apps imagemagick  # the real-window test: a virtual display, keys, a screenshot
  ffmpeg             # material for the tests made by another tool, and the peer of the benchmarks
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
