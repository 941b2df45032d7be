#!/usr/bin/env bash
# Exact SSIM per 1080p 4:2:0 frame (Y, U and V, 11x11 Gaussian window of sigma 1.5, every
# position) beside scikit-image's structural_similarity with the same window, side by side in
# one run: both pinned to one core (taskset -c 0), and kelo with all its threads.
#
#   bash bench/ssim_vs_skimage.sh [BUILD_DIR]
#
# scikit-image treats the border differently (it reflects the picture and leaves the outer
# 5 samples out of the mean), so only the times compare, not the values. Needs Debian's
# python3-skimage (run with /usr/bin/python3).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
python=/usr/bin/python3
if ! "$python" -c 'import skimage' 2>/dev/null; then
  echo "scikit-image is not installed (apt-get install python3-skimage)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/metric_bench" --write-pair "$work" 1

skimage_ms=$(taskset -c 0 "$python" - "$work" <<'EOF'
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
best = float("inf")
for _ in range(3):
    start = time.perf_counter()
    for pa, pb in zip(a, b):
        structural_similarity(pa, pb, gaussian_weights=True, sigma=1.5,
                              use_sample_covariance=False, data_range=255)
    best = min(best, time.perf_counter() - start)
print(f"{best * 1000:.1f}")
EOF
)

kelo_ms() {  # PIN WORKERS (0: every processor the process may use)
  local run=("$build/metric_bench" --benchmark_filter="BM_ComputeMetric/6/$2/real_time"
    --benchmark_repetitions=5 --benchmark_min_time=0.2)
  [ -n "$1" ] && run=(taskset -c "$1" "${run[@]}")
  "${run[@]}" 2>/dev/null |
    awk '/_mean|_median|_stddev|_cv/ { next }
         /^BM_ComputeMetric\/6/ { if (best == "" || $2 + 0 < best) best = $2 + 0 } END { print best }'
}
one=$(kelo_ms 0 1)
all=$(kelo_ms "" 0)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }
echo "exact SSIM of one 1920x1080 4:2:0 frame (Y, U, V), best of the runs, ms"
echo "  scikit-image 0.19, one core:   $skimage_ms"
echo "  kelo, one core (taskset -c 0): $one   $(ratio "$skimage_ms" "$one") times as fast"
echo "  kelo, all $(nproc) processors:     $all   $(ratio "$skimage_ms" "$all") times as fast"
