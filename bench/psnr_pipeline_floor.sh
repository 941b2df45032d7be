#!/usr/bin/env bash
# The PSNR pass of the real binary over a 1080p 4:2:0 pair with all its workers, beside the floor
# of any such pass: reading both files from the page cache with 16 threads (pread, 4 MiB blocks,
# metric_bench --read-floor). The kelo figure is the run of "cmp b.yuv ; metric 1 1 ; reload ;
# steps -1" less a run that only opens both files ("cmp b.yuv ; quit"), so it is the pass alone.
# Rounds interleave the three runs; the figures are their medians.
#
#   bash bench/psnr_pipeline_floor.sh [BUILD_DIR] [PICTURES] [ROUNDS] [OTHER_KELO]
#
# OTHER_KELO, when given, is a second kelo binary (an older build, say) timed in the same rounds.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
build=${1:-build/release}
pictures=${2:-300}
rounds=${3:-7}
other_kelo=${4:-}

scratch_dir
"$build/metric_bench" --write-pair "$work" "$pictures"
cat "$work/a.yuv" "$work/b.yuv" >/dev/null  # into the page cache
printf 'cmp b.yuv ; metric 1 1 ; reload ; steps -1 ; quit\n' >"$work/pass.cfg"
printf 'cmp b.yuv ; quit\n' >"$work/open.cfg"

kelos_to_time "$build" "$other_kelo"
floors=()
cd "$work"
for ((round = 0; round < rounds; ++round)); do
  floors+=("$("$OLDPWD/$build/metric_bench" --read-floor 16 a.yuv b.yuv)")
  for k in "${!kelos[@]}"; do
    for run in pass open; do
      cp "$run.cfg" a.yuv.cfg
      timed "times.$k.$run" "${kelos[$k]}" a.yuv 1920x1080
    done
  done
done
cd "$OLDPWD"

floor=$(median_of_values "${floors[@]}")
echo "PSNR pass over $pictures pictures of 1920x1080 4:2:0, all workers, medians of $rounds rounds"
echo "  ($(machine_line))"
echo "  floor, both files read with 16 threads: $(calc "$floor") s"
for k in "${!kelos[@]}"; do
  pass=$(median_of "$work/times.$k.pass" 1) open=$(median_of "$work/times.$k.open" 1)
  net=$(calc "$pass - $open")
  echo "  ${kelos[$k]}: $net s net of start-up ($pass - $open), $(calc "$net / $floor") x the floor"
done
