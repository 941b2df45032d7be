#!/usr/bin/env bash
# Unpaced playback of a 3840x2160 4:2:0 pair under SDL's dummy driver with exact SSIM measured
# and printed each frame ("cmp b.yuv ; rate 10000 ; metric 6 1 ; play"), beside the same
# playback without a metric: the floor of the reading, composition and display that the
# metric's frames share. Frames per second net of start-up (a run that only opens both files),
# medians of interleaved rounds. The pair is ffmpeg's testsrc2 and a noisy copy of it.
#
#   bash bench/playback_4k_ssim.sh [BUILD_DIR] [PICTURES] [ROUNDS] [OTHER_KELO]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
build=${1:-build/release}
pictures=${2:-60}
rounds=${3:-5}
other_kelo=${4:-}

scratch_dir
ffmpeg -loglevel error -f lavfi -i testsrc2=size=3840x2160:rate=30 -frames:v "$pictures" \
  -pix_fmt yuv420p "$work/a.yuv"
ffmpeg -loglevel error -f rawvideo -pix_fmt yuv420p -s 3840x2160 -i "$work/a.yuv" \
  -vf noise=alls=6:allf=t -pix_fmt yuv420p "$work/b.yuv"

kelos_to_time "$build" "$other_kelo"
declare -A scripts=(
  [ssim]="cmp b.yuv ; rate 10000 ; metric 6 1 ; play ; quit"
  [plain]="cmp b.yuv ; rate 10000 ; play ; quit"
  [open]="cmp b.yuv ; quit")
cd "$work"
for ((round = 0; round < rounds; ++round)); do
  for k in "${!kelos[@]}"; do
    for run in ssim plain open; do
      timed "times.$k.$run" "${kelos[$k]}" --no-script -e "${scripts[$run]}" a.yuv 3840x2160
    done
  done
done
cd "$OLDPWD"

FORMAT=%.1f
echo "unpaced playback of $pictures pictures of 3840x2160 4:2:0, medians of $rounds rounds, fps"
echo "  ($(machine_line))"
for k in "${!kelos[@]}"; do
  open=$(median_of "$work/times.$k.open" 1)
  ssim=$(median_of "$work/times.$k.ssim" 1) plain=$(median_of "$work/times.$k.plain" 1)
  echo "  ${kelos[$k]}: SSIM each frame $(calc "$pictures / ($ssim - $open)")," \
    "without a metric $(calc "$pictures / ($plain - $open)")"
done
