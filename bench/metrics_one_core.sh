#!/usr/bin/env bash
# CPU time of IDM, IDM0, IDM1 and exact SSIM per 1080p 4:2:0 frame on one core (taskset -c
# CORE, one worker), of this build beside another (an older build, say) in interleaved rounds;
# the figures are the medians of the rounds (metric_bench's own median of each run).
#
#   bash bench/metrics_one_core.sh [BUILD_DIR] [OTHER_BUILD_DIR] [ROUNDS] [CORE]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
build=${1:-build/release}
other=${2:-}
rounds=${3:-5}
core=${4:-0}
builds=("$build")
[ -n "$other" ] && builds+=("$other")
names=([3]=IDM [4]=IDM0 [5]=IDM1 [6]=SSIM)

scratch_dir
for ((round = 0; round < rounds; ++round)); do
  for b in "${!builds[@]}"; do
    taskset -c "$core" "${builds[$b]}/metric_bench" --benchmark_filter='BM_ComputeMetric/[3-6]/1/' \
      --benchmark_repetitions=3 --benchmark_min_time=0.2 2>/dev/null |
      awk -v dir="$work" -v b="$b" '/^BM_ComputeMetric\/[3-6]\/1\/real_time_median/ {
             split($1, part, "/"); print $4 >> (dir "/" b "." part[2]) }'
  done
done
echo "CPU ms per 1920x1080 4:2:0 frame on one core, medians of $rounds rounds"
echo "  ($(machine_line))"
printf '  %-6s' metric
for b in "${builds[@]}"; do printf ' %28s' "$b"; done
echo
for type in 3 4 5 6; do
  printf '  %-6s' "${names[$type]}"
  for b in "${!builds[@]}"; do printf ' %28s' "$(median_of "$work/$b.$type" 1)"; done
  echo
done
