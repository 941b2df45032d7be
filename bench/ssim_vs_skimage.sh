#!/usr/bin/env bash
# Exact SSIM per 1080p 4:2:0 frame (Y, U and V, 11x11 Gaussian window of sigma 1.5, every
# position) beside scikit-image's structural_similarity with the same window, in one run of
# interleaved rounds: scikit-image and kelo pinned to the same core (taskset -c CORE) in CPU time
# per frame, and kelo with all its workers in wall time per frame, whose ratio to scikit-image's
# is also given per core. The figures are the medians of the rounds.
#
#   bash bench/ssim_vs_skimage.sh [BUILD_DIR] [ROUNDS] [CORE] [OTHER_BUILD_DIR]
#
# OTHER_BUILD_DIR, when given, is a second build (an older one, say) timed in the same rounds.
#
# scikit-image treats the border differently (it reflects the picture and leaves the outer
# 5 samples out of the mean), so only the times compare, not the values. Needs Debian's
# python3-skimage (run with /usr/bin/python3).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
build=${1:-build/release}
rounds=${2:-5}
core=${3:-0}
other=${4:-}
python=/usr/bin/python3
if ! "$python" -c 'import skimage' 2>/dev/null; then
  echo "scikit-image is not installed (apt-get install python3-skimage)" >&2
  exit 1
fi

scratch_dir
"$build/metric_bench" --write-pair "$work" 1

# CPU milliseconds of one frame, the median of three.
skimage_ms() {
  taskset -c "$core" "$python" - "$work" <<'PY'
import sys, time
import numpy as np
from skimage.metrics import structural_similarity

work = sys.argv[1]
w, h = 1920, 1080
def planes(name):
    raw = np.fromfile(f"{work}/{name}", dtype=np.uint8)
    y = raw[: w * h].reshape(h, w)
    u = raw[w * h : w * h * 5 // 4].reshape(h // 2, w // 2)
    v = raw[w * h * 5 // 4 : w * h * 3 // 2].reshape(h // 2, w // 2)
    return [p.astype(np.float64) for p in (y, u, v)]
a, b = planes("a.yuv"), planes("b.yuv")
times = []
for _ in range(3):
    start = time.process_time()
    for pa, pb in zip(a, b):
        structural_similarity(pa, pb, gaussian_weights=True, sigma=1.5,
                              use_sample_covariance=False, data_range=255)
    times.append(time.process_time() - start)
print(f"{sorted(times)[1] * 1000:.2f}")
PY
}

# kelo_ms BUILD PIN WORKERS COLUMN: milliseconds of one frame from metric_bench's median
# (COLUMN 4: CPU time, 2: wall time), WORKERS 1 for one thread, 0 for all.
kelo_ms() {
  local run=("$1/metric_bench" --benchmark_filter="BM_ComputeMetric/6/$3/real_time"
    --benchmark_repetitions=5 --benchmark_min_time=0.2)
  [ -n "$2" ] && run=(taskset -c "$2" "${run[@]}")
  "${run[@]}" 2>/dev/null | awk -v c="$4" '/^BM_ComputeMetric\/6.*_median/ { print $c }'
}

builds=("$build")
[ -n "$other" ] && builds+=("$other")
skimage=()
for ((round = 0; round < rounds; ++round)); do
  skimage+=("$(skimage_ms)")
  for b in "${!builds[@]}"; do
    kelo_ms "${builds[$b]}" "$core" 1 4 >>"$work/one.$b"
    kelo_ms "${builds[$b]}" "" 0 2 >>"$work/all.$b"
  done
done
s=$(median_of_values "${skimage[@]}")
FORMAT=%.1f
echo "exact SSIM of one 1920x1080 4:2:0 frame (Y, U, V), medians of $rounds rounds, ms"
echo "  ($(machine_line))"
echo "  scikit-image, one core (CPU time): $s"
for b in "${!builds[@]}"; do
  o=$(median_of "$work/one.$b" 1) a=$(median_of "$work/all.$b" 1)
  echo "  ${builds[$b]}"
  echo "    one core (CPU time):          $o   $(calc "$s / $o") times as fast"
  echo "    all $(nproc) processors (wall):   $a   $(calc "$s / $a") times as fast," \
    "$(calc "$s / $a / $(nproc)") per core"
done
