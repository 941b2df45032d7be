#!/usr/bin/env bash
# Unpaced playback of 300 pictures of 1920x1080 4:2:0 through the real binary under SDL's dummy
# driver ("rate 10000 ; play"), in frames per second net of start-up (a run that only opens the
# file), beside SDL's own display of the same overlay (playback_bench's
# BM_DisplayThroughSdlOverlay): medians of interleaved rounds.
#
#   bash bench/playback_rate.sh [BUILD_DIR] [ROUNDS] [OTHER_KELO]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
build=${1:-build/release}
rounds=${2:-5}
other_kelo=${3:-}
pictures=300

scratch_dir
ffmpeg -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v "$pictures" \
  -pix_fmt yuv420p "$work/a.yuv"

kelos_to_time "$build" "$other_kelo"
sdl=()
for ((round = 0; round < rounds; ++round)); do
  sdl+=("$("$build/playback_bench" --benchmark_filter=BM_DisplayThroughSdlOverlay 2>/dev/null |
    awk '/^BM_DisplayThroughSdlOverlay/ { sub(/fps=/, "", $NF); sub(/\/s$/, "", $NF); print $NF }')")
  for k in "${!kelos[@]}"; do
    timed "$work/times.$k.play" "${kelos[$k]}" --no-script -e "rate 10000 ; play ; quit" \
      "$work/a.yuv" 1920x1080
    timed "$work/times.$k.open" "${kelos[$k]}" --no-script -e "quit" "$work/a.yuv" 1920x1080
  done
done

FORMAT=%.0f
echo "unpaced playback of $pictures pictures of 1920x1080 4:2:0, medians of $rounds rounds, fps"
echo "  ($(machine_line))"
echo "  SDL's own display of the same overlay: $(median_of_values "${sdl[@]}")"
for k in "${!kelos[@]}"; do
  play=$(median_of "$work/times.$k.play" 1) open=$(median_of "$work/times.$k.open" 1)
  echo "  ${kelos[$k]}: $(calc "$pictures / ($play - $open)")"
done
