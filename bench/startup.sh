#!/usr/bin/env bash
# Start-up to the first frame of a raw file: the real binary opening a 1920x1080 4:2:0 file of
# one picture under SDL's dummy driver, showing it and quitting ("-e quit"), beside what loading
# the decoder libraries alone costs a process: an empty program linked with libavformat,
# libavcodec, libavutil and libswscale against the same program linked with kelo's other
# libraries only (SDL, SDL_ttf, libpng). Medians of interleaved rounds, wall seconds and peak
# memory.
#
#   bash bench/startup.sh [BUILD_DIR] [ROUNDS] [OTHER_KELO]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
build=${1:-build/release}
rounds=${2:-15}
other_kelo=${3:-}

scratch_dir
head -c $((1920 * 1080 * 3 / 2)) /dev/urandom >"$work/a.yuv"
echo 'int main(void) { return 0; }' >"$work/empty.c"
base_libraries=$(pkg-config --libs sdl SDL_ttf libpng)
cc -O2 "$work/empty.c" -o "$work/without" -Wl,--no-as-needed $base_libraries
cc -O2 "$work/empty.c" -o "$work/with" -Wl,--no-as-needed $base_libraries \
  $(pkg-config --libs libavformat libavcodec libavutil libswscale)

kelos_to_time "$build" "$other_kelo"
for ((round = 0; round < rounds; ++round)); do
  timed "$work/times.without" "$work/without"
  timed "$work/times.with" "$work/with"
  for k in "${!kelos[@]}"; do
    timed "$work/times.$k" "${kelos[$k]}" --no-script -e quit "$work/a.yuv" 1920x1080
  done
done

FORMAT=%.1f
ms() { calc "$(median_of "$1" 1) * 1000"; }
mib() { calc "$(median_of "$1" 4) / 1024"; }
echo "start-up to the first frame of a raw 1920x1080 file, medians of $rounds rounds"
echo "  ($(machine_line))"
echo "  empty program, kelo's other libraries:       $(ms "$work/times.without") ms, $(mib "$work/times.without") MiB"
echo "  empty program, and the decoder libraries:    $(ms "$work/times.with") ms, $(mib "$work/times.with") MiB"
for k in "${!kelos[@]}"; do
  echo "  ${kelos[$k]}: $(ms "$work/times.$k") ms, $(mib "$work/times.$k") MiB"
done
