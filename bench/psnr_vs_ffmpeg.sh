#!/usr/bin/env bash
# PSNR throughput of kelo's frame pipeline beside ffmpeg's psnr filter on the same 1080p 4:2:0
# pair, both on one core, both reading the files from the page cache.
#
#   bash bench/psnr_vs_ffmpeg.sh [BUILD_DIR] [PICTURES]
#
# Installs Debian's ffmpeg when it is missing. The kelo figure comes from the binary
# (cmp, metric 1 2, steps) when its command language runs them, otherwise from metric_bench's
# pipeline benchmark (next_frame with cmp and metric 1 2, the same stages without the
# interpreter).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
pictures=${2:-60}

if ! command -v ffmpeg >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends ffmpeg >/dev/null
  else
    echo "ffmpeg is not installed (apt-get install ffmpeg)" >&2
    exit 1
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/metric_bench" --write-pair "$work" "$pictures"
cat "$work/a.yuv" "$work/b.yuv" >/dev/null  # into the page cache

seconds() { date +%s.%N; }
rate() { awk -v n="$1" -v s="$2" -v e="$3" 'BEGIN { printf "%.1f", n / (e - s) }'; }

raw=(-f rawvideo -pix_fmt yuv420p -s 1920x1080)
ffmpeg_run() {
  ffmpeg -hide_banner -nostats -loglevel error -threads 1 -filter_threads 1 \
    "${raw[@]}" -i "$work/a.yuv" "${raw[@]}" -i "$work/b.yuv" -lavfi psnr -f null -
}
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a + 0 > b + 0) ? a : b }'; }

# The binary, if the command language runs the comparison commands.
printf 'cmp b.yuv\nmetric 1 2\nsteps %d\nquit\n' "$pictures" >"$work/run.cfg"
kelo_run() { (cd "$work" && SDL_VIDEODRIVER=dummy timeout 30 "$OLDPWD/$build/kelo" a.yuv 1920x1080 420 \
  <<<"cfg run.cfg" 2>&1 >/dev/null | grep -c '^PSNR ' || true); }
if [ "$(kelo_run)" -ge "$pictures" ]; then
  source_of_figure="kelo binary: cmp, metric 1 2, steps $pictures"
  kelo_fps_once() { local s e; s=$(seconds); kelo_run >/dev/null; e=$(seconds); rate "$pictures" "$s" "$e"; }
else
  source_of_figure="metric_bench BM_PipelinePsnr (next_frame, cmp, metric 1 2)"
  kelo_fps_once() {
    "$build/metric_bench" --benchmark_filter=BM_PipelinePsnr 2>/dev/null |
      sed -n 's/.*frames\/s=\([0-9.k]*\)\/s.*/\1/p' |
      awk '{ v = $1; if (v ~ /k$/) { sub(/k$/, "", v); v *= 1000 } printf "%.1f", v }'
  }
fi
ffmpeg_fps_once() { local s e; s=$(seconds); ffmpeg_run; e=$(seconds); rate "$pictures" "$s" "$e"; }

# The machine may be shared: three alternating rounds, the best of each.
ffmpeg_run
ffmpeg_fps=0 kelo_fps=0
for round in 1 2 3; do
  ffmpeg_fps=$(best "$ffmpeg_fps" "$(ffmpeg_fps_once)")
  kelo_fps=$(best "$kelo_fps" "$(kelo_fps_once)")
done

echo "1920x1080 4:2:0, $pictures pictures, one core"
echo "ffmpeg psnr filter: $ffmpeg_fps frames/s"
echo "kelo PSNR pipeline: $kelo_fps frames/s ($source_of_figure)"
awk -v k="$kelo_fps" -v f="$ffmpeg_fps" 'BEGIN { printf "ratio: %.2f\n", k / f }'
