#!/usr/bin/env bash
# A compressed comparison, kelo beside ffmpeg, on the same two files:
#   kelo --batch --compare hevc.mkv --metrics psnr,ssim h264.mp4
#   ffmpeg -i h264.mp4 -i hevc.mkv -lavfi "[0]split[a0][a1];[1]split[b0][b1];[a0][b0]psnr;[a1][b1]ssim" -f null -
# (both metrics on the same two decoded inputs in one run), each with its default threads, in
# interleaved rounds (kelo, ffmpeg, ffmpeg, kelo, ...): the medians of wall and CPU time, the
# ratio of the medians and the median of the ratios of each round, and the peak memory (resident
# set) of each. The files: a 1080p source of ffmpeg's testsrc2, PICTURES long, encoded to H.264
# (mp4, libx264) and HEVC (mkv, libx265).
# Then the peak memory of a 4K 10-bit HEVC comparison (against its H.264 10-bit encode), with the
# share of kelo's caches of decoded pictures: the run with the caches off (KELO_DECODE_CACHE_MIB=0)
# beside the default, whose difference a batch pass holds to 4 pictures a file. Last, the random
# access figures of decode_bench (go to a random picture, step back from the cache).
#
#   bash bench/compressed_vs_ffmpeg.sh [BUILD_DIR] [PICTURES] [ROUNDS]
#
# The encodes are kept in $KELO_BENCH_FILES (default /tmp/kelo-bench-compressed) for the next
# run. Peak memory and CPU come from /usr/bin/time when it is there, else from getrusage of the
# children (python3). The machine may be shared: say its load with the figures (printed first).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
pictures=${2:-300}
rounds=${3:-5}
files=${KELO_BENCH_FILES:-/tmp/kelo-bench-compressed}
kelo=$(realpath "$build/kelo")
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed (apt-get install ffmpeg)" >&2; exit 1; }
mkdir -p "$files"

# make NAME ENCODE...: the source encoded once, kept for later runs.
make_encode() {
  local name=$1 size=$2 format=$3 count=$4
  shift 4
  [ -s "$files/$name" ] && return
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=30" -frames:v "$count" \
    -pix_fmt "$format" "$@" "$files/$name.part.${name##*.}"
  mv "$files/$name.part.${name##*.}" "$files/$name"
}
make_encode "h264_$pictures.mp4" 1920x1080 yuv420p "$pictures" -c:v libx264 -preset fast
make_encode "hevc_$pictures.mkv" 1920x1080 yuv420p "$pictures" -c:v libx265 -preset fast \
  -x265-params log-level=error
make_encode "h264_4k10.mp4" 3840x2160 yuv420p10le 60 -c:v libx264 -preset ultrafast
make_encode "hevc_4k10.mkv" 3840x2160 yuv420p10le 60 -c:v libx265 -preset ultrafast \
  -x265-params log-level=error
cat "$files"/* >/dev/null  # into the page cache

# measure OUT COMMAND...: "wall cpu peak_kib" of one run into OUT, its output thrown away.
if [ -x /usr/bin/time ]; then
  measure() {
    local out=$1
    shift
    /usr/bin/time -f "%e %U %S %M" -o "$out.raw" "$@" >/dev/null 2>&1
    awk '{ printf "%s %.3f %s\n", $1, $2 + $3, $4 }' "$out.raw" >"$out"
  }
else
  measure() {
    local out=$1
    shift
    python3 - "$out" "$@" <<'EOF'
import resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
wall = time.monotonic() - start
used = resource.getrusage(resource.RUSAGE_CHILDREN)
with open(sys.argv[1], "w") as out:
    out.write("%.3f %.3f %d\n" % (wall, used.ru_utime + used.ru_stime, used.ru_maxrss))
EOF
  }
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) processors"
h264=$files/h264_$pictures.mp4
hevc=$files/hevc_$pictures.mkv
graph="[0]split[a0][a1];[1]split[b0][b1];[a0][b0]psnr;[a1][b1]ssim"
kelo_run=("$kelo" --batch --no-script --compare "$hevc" --metrics psnr,ssim "$h264")
ffmpeg_run=(ffmpeg -hide_banner -nostats -v error -i "$h264" -i "$hevc" -lavfi "$graph" -f null -)
measure "$work/warm" "${kelo_run[@]}"
measure "$work/warm" "${ffmpeg_run[@]}"
for ((r = 0; r < rounds; ++r)); do
  if ((r % 2 == 0)); then
    measure "$work/k$r" "${kelo_run[@]}"
    measure "$work/f$r" "${ffmpeg_run[@]}"
  else
    measure "$work/f$r" "${ffmpeg_run[@]}"
    measure "$work/k$r" "${kelo_run[@]}"
  fi
done
column_of() { for ((r = 0; r < rounds; ++r)); do cut -d' ' -f"$2" "$work/$1$r"; done; }
ratios() { for ((r = 0; r < rounds; ++r)); do paste -d' ' "$work/f$r" "$work/k$r"; done |
  awk -v c="$1" '{ print $c / $(c + 3) }'; }
kw=$(column_of k 1 | median) kc=$(column_of k 2 | median) km=$(column_of k 3 | median)
fw=$(column_of f 1 | median) fc=$(column_of f 2 | median) fm=$(column_of f 3 | median)
printf '1080p, %d pictures, H.264 mp4 against HEVC mkv, psnr and ssim, %d rounds (medians):\n' \
  "$pictures" "$rounds"
printf '  %-7s wall %7.3f s  cpu %7.3f s  peak %6.0f MiB\n' kelo "$kw" "$kc" "$(echo "$km / 1024" | bc -l)"
printf '  %-7s wall %7.3f s  cpu %7.3f s  peak %6.0f MiB\n' ffmpeg "$fw" "$fc" "$(echo "$fm / 1024" | bc -l)"
printf '  kelo is %.2fx as fast as ffmpeg in wall time (median of the rounds %.2fx), ' \
  "$(echo "$fw / $kw" | bc -l)" "$(ratios 1 | median)"
printf 'uses %.2fx its CPU time\n' "$(echo "$kc / $fc" | bc -l)"

# The 4K 10-bit pair: peak memory with the default caches and with none.
k4=("$kelo" --batch --no-script --compare "$files/hevc_4k10.mkv" --metrics psnr,ssim "$files/h264_4k10.mp4")
measure "$work/k4" "${k4[@]}"
KELO_DECODE_CACHE_MIB=0 measure "$work/k4none" "${k4[@]}"
measure "$work/f4" ffmpeg -hide_banner -nostats -v error -i "$files/h264_4k10.mp4" \
  -i "$files/hevc_4k10.mkv" -lavfi "$graph" -f null -
picture_mib=$(echo "3840 * 2160 * 3 / 1048576" | bc -l)  # 10-bit 4:2:0: 3 bytes a pixel pair
bound=$(echo "2 * 4 * $picture_mib" | bc -l)
peak() { echo "$(cut -d' ' -f3 "$work/$1") / 1024" | bc -l; }
printf '4K 10-bit, 60 pictures: kelo peak %.0f MiB (caches off: %.0f MiB; the caches add %.0f MiB, ' \
  "$(peak k4)" "$(peak k4none)" "$(echo "$(peak k4) - $(peak k4none)" | bc -l)"
printf 'bound 2 files x 4 pictures = %.0f MiB); ffmpeg peak %.0f MiB\n' "$bound" "$(peak f4)"

# Random access through the decoder alone.
if [ -x "$build/decode_bench" ]; then
  "$build/decode_bench" --benchmark_filter='ReadRandomPicture1080p/0|StepBackFromCache' 2>/dev/null |
    awk '/^BM_/ { for (i = 1; i <= NF; ++i) if ($i ~ /^median_ms=/) print "  " $1 ": " $i " (goal: random <= 100 ms, step back <= 20 ms)" }'
fi
