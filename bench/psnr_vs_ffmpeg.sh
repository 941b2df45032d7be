#!/usr/bin/env bash
# PSNR throughput of kelo's frame pipeline beside ffmpeg's psnr filter on the same 1080p 4:2:0
# pair, both reading the files from the page cache, side by side in one run:
#   - both pinned to one core (taskset -c 0; kelo with KELO_THREADS=1, ffmpeg with one thread),
#   - both with their default threads (kelo: every core it may use).
# The kelo figure is the real binary running "cmp b.yuv ; metric 1 1 ; reload ; steps -1" from its
# start-up script; the time of an empty run (open, then quit) is taken off, so the figure is the
# comparison alone, as ffmpeg's is its filter graph alone (its start-up is small).
#
#   bash bench/psnr_vs_ffmpeg.sh [BUILD_DIR] [PICTURES] [ROUNDS] [OTHER_KELO]
#   BITS=10 bash bench/psnr_vs_ffmpeg.sh ...   the same pair as 10-bit samples (yuv420p10le)
#
# OTHER_KELO, when given, is a second kelo binary (an older build, say) timed the same way.
# Installs Debian's ffmpeg when it is missing. The machine may be shared: each figure is the
# best of ROUNDS alternating rounds (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
pictures=${2:-300}
rounds=${3:-3}
other_kelo=${4:-}
bits=${BITS:-8}
case "$bits" in
  8) pixel_format=yuv420p kelo_format=420 ;;
  10) pixel_format=yuv420p10le kelo_format=yuv420p10le ;;
  *) echo "BITS must be 8 or 10" >&2; exit 1 ;;
esac

if ! command -v ffmpeg >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends ffmpeg >/dev/null
  else
    echo "ffmpeg is not installed (apt-get install ffmpeg)" >&2
    exit 1
  fi
fi

kelo=$(realpath "$build/kelo")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/metric_bench" --write-pair "$work" "$pictures" "$bits"
cat "$work/a.yuv" "$work/b.yuv" >/dev/null  # into the page cache
printf 'cmp b.yuv ; metric 1 1 ; reload ; steps -1 ; quit\n' >"$work/a.yuv.cfg"

seconds() { date +%s.%N; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a + 0 > b + 0) ? a : b }'; }

raw=(-f rawvideo -pix_fmt "$pixel_format" -s 1920x1080)
# ffmpeg_fps PIN THREADS: frames per second of the psnr filter.
ffmpeg_fps() {
  local pin=$1 threads=$2 s e
  local run=(ffmpeg -hide_banner -nostats -loglevel error)
  [ "$threads" = 1 ] && run+=(-threads 1 -filter_threads 1)
  run+=("${raw[@]}" -i "$work/a.yuv" "${raw[@]}" -i "$work/b.yuv" -lavfi psnr -f null -)
  [ -n "$pin" ] && run=(taskset -c "$pin" "${run[@]}")
  s=$(seconds)
  "${run[@]}"
  e=$(seconds)
  awk -v n="$pictures" -v s="$s" -v e="$e" 'BEGIN { printf "%.1f", n / (e - s) }'
}
# kelo_fps BINARY PIN THREADS: frames per second of the comparison (the empty run taken off).
kelo_fps() {
  local binary=$1 pin=$2 threads=$3 s m e lines
  local run=(timeout 300 env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy)
  [ -n "$threads" ] && run+=(KELO_THREADS="$threads")
  [ -n "$pin" ] && run+=(taskset -c "$pin")
  s=$(seconds)
  (cd "$work" && printf "quit\n" >b.yuv.cfg && "${run[@]}" "$binary" b.yuv 1920x1080 "$kelo_format" >/dev/null 2>&1)
  m=$(seconds)
  lines=$(cd "$work" && "${run[@]}" "$binary" a.yuv 1920x1080 "$kelo_format" 2>&1 >/dev/null | grep -c '^PSNR ' || true)
  e=$(seconds)
  if [ "$lines" -lt "$pictures" ]; then
    echo "kelo printed $lines PSNR lines for $pictures pictures" >&2
    exit 1
  fi
  awk -v n="$pictures" -v s="$s" -v m="$m" -v e="$e" 'BEGIN { printf "%.1f", n / ((e - m) - (m - s)) }'
}

declare -A fps
measure() {  # name command...
  local name=$1
  shift
  fps[$name]=$(best "${fps[$name]:-0}" "$("$@")")
}
ffmpeg_fps 0 1 >/dev/null  # warm up
for round in $(seq "$rounds"); do
  measure ffmpeg_one ffmpeg_fps 0 1
  measure kelo_one kelo_fps "$kelo" 0 1
  [ -n "$other_kelo" ] && measure other_one kelo_fps "$other_kelo" 0 ""
  measure ffmpeg_all ffmpeg_fps "" default
  measure kelo_all kelo_fps "$kelo" "" ""
  if [ -n "$other_kelo" ]; then measure other_all kelo_fps "$other_kelo" "" ""; fi
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "1920x1080 4:2:0 of $bits-bit samples, $pictures pictures from the page cache, best of $rounds rounds (frames/s)"
echo "one core (taskset -c 0):"
echo "  ffmpeg psnr filter, 1 thread:  ${fps[ffmpeg_one]}"
echo "  kelo, KELO_THREADS=1:          ${fps[kelo_one]}   ratio to ffmpeg $(ratio "${fps[kelo_one]}" "${fps[ffmpeg_one]}")"
if [ -n "$other_kelo" ]; then
  echo "  $other_kelo:  ${fps[other_one]}   this build is $(ratio "${fps[kelo_one]}" "${fps[other_one]}") times as fast"
fi
echo "default threads ($(nproc) processors):"
echo "  ffmpeg psnr filter:            ${fps[ffmpeg_all]}"
echo "  kelo:                          ${fps[kelo_all]}   ratio to ffmpeg $(ratio "${fps[kelo_all]}" "${fps[ffmpeg_all]}")"
if [ -n "$other_kelo" ]; then
  echo "  $other_kelo:  ${fps[other_all]}   this build is $(ratio "${fps[kelo_all]}" "${fps[other_all]}") times as fast"
fi
