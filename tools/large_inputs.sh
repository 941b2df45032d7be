#!/usr/bin/env bash
# Large inputs, end to end with the real binary: a 4K (3840x2160 4:2:0) pair and a sparse
# sequence pair above 4 GiB are opened, compared, stepped to the end and saved, and the peak
# memory of each run is set against the slot buffers it allocated.
#   tools/large_inputs.sh [BUILD_DIR]      (default build/release; needs about 6 GiB of
#                                           apparent and under 400 MiB of real disk space)
# Not part of tools/test.sh: it takes some seconds and writes large files.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
kelo=$PWD/$build/kelo
[ -x "$kelo" ] || { echo "build kelo first ($kelo is missing)"; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "GNU time (/usr/bin/time) is needed: apt-get install time"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kelo-large-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
failures=0

check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "  ok: $1"; else echo "  FAILED: $1"; failures=$((failures + 1)); fi
}

# Runs kelo under GNU time; prints the peak resident set and returns the exit status.
run_measured() {  # run_measured NAME ARGS...
  local name=$1
  shift
  /usr/bin/time -v -o "$name.time" "$kelo" "$@" </dev/null >"$name.out" 2>"$name.err" || true
  local status peak seconds
  status=$(sed -n 's/.*Exit status: //p' "$name.time")
  peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$name.time")
  seconds=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$name.time")
  echo "  $name: exit $status, peak resident $((peak / 1024)) MiB ($peak KiB), wall $seconds"
  echo "$peak" >"$name.peak"
  return "$status"
}

# Slot buffers of one slot: each plane's rows plus 16 spare rows.
slot_bytes() {  # slot_bytes W H  (4:2:0)
  local w=$1 h=$2
  echo $((w * (h + 16) + 2 * (w / 2) * (h / 2 + 16)))
}

report_memory() {  # report_memory NAME W H SLOTS
  local peak_kib allocated overlay screen
  peak_kib=$(cat "$1.peak")
  allocated=$(($(slot_bytes "$2" "$3") * $4 / 1024))
  overlay=$(($2 * $3 * 3 / 2 / 1024))
  screen=$(($2 * $3 * 4 / 1024))
  echo "  memory (KiB): slot buffers $allocated ($4 slots), overlay $overlay, window surface" \
    "$screen, together $((allocated + overlay + screen)); peak resident $peak_kib"
}

echo "== 4K pair: 3840x2160 4:2:0, 8 pictures each"
w=3840 h=2160 picture=$((3840 * 2160 * 3 / 2)) frames=8
head -c $((picture * frames)) /dev/urandom >4k_a.yuv
cp 4k_a.yuv 4k_b.yuv
# Picture 6 of the compare sequence differs in one luma sample.
printf '\x00' | dd of=4k_b.yuv bs=1 seek=$((picture * 5 + 1000)) conv=notrunc status=none
printf '\x01' | dd of=4k_b.yuv bs=1 seek=$((picture * 5 + 1001)) conv=notrunc status=none
# The save starts with "go 1", which reads the first picture again, so the output is the whole
# main sequence; steps -1 runs to the end.
printf 'cmp 4k_b.yuv ;\nmetric 1 2 ;\nsave 1 4k_out.yuv ;\ngo 1 ;\nsteps -1 ;\nquit\n' >4k_a.yuv.cfg
check "4K run ends normally" run_measured 4k 4k_a.yuv 3840x2160 420
check "4K opening line" grep -qx "Open 4k_a.yuv file as YUV:420 3840x2160 frames 8" 4k.out
check "4K first difference in picture 6" grep -qx "Y diff in 6 frame" 4k.out
check "4K metric line for the last picture" grep -q "^PSNR 8 " 4k.err
check "4K saved output equals the main sequence" cmp -s 4k_a.yuv 4k_out.yuv
report_memory 4k 3840 2160 3
rm -f 4k_a.yuv 4k_b.yuv 4k_out.yuv

echo "== sparse pair above 4 GiB: 352x288 4:2:0"
w=352 h=288 picture=$((352 * 288 * 3 / 2))
size=$((4608 * 1048576))  # 4.5 GiB
frames=$((size / picture))
truncate -s "$size" big_a.yuv
# The last two pictures carry data, beyond 4 GiB: picture k is filled with the byte k mod 251.
for k in $((frames - 1)) $frames; do
  head -c "$picture" /dev/zero | tr '\0' "\\$(printf '%03o' $((k % 251)))" |
    dd of=big_a.yuv bs=1M seek=$(((k - 1) * picture)) oflag=seek_bytes conv=notrunc status=none
done
cp --sparse=always big_a.yuv big_b.yuv
printf '\xff' | dd of=big_b.yuv bs=1 seek=$(((frames - 1) * picture + 77)) conv=notrunc status=none
# Whole run compared (MSE per picture, no line), then the last six pictures read again and saved.
printf 'cmp big_b.yuv ;\nmetric 2 0 ;\nsteps -1 ;\nsave 1 big_out.yuv ;\ngo %d ;\nsteps -1 ;\nquit\n' \
  $((frames - 5)) >big_a.yuv.cfg
check "sparse run ends normally" run_measured big big_a.yuv 352x288 420
check "sparse opening line counts $frames pictures" \
  grep -qx "Open big_a.yuv file as YUV:420 352x288 frames $frames" big.out
check "sparse first difference in the last picture" grep -qx "Y diff in $frames frame" big.out
check "sparse saved output is the last six pictures" \
  cmp -s big_out.yuv <(tail -c +$(((frames - 6) * picture + 1)) big_a.yuv | head -c $((6 * picture)))
report_memory big 352 288 3

echo
if [ "$failures" -eq 0 ]; then echo "large inputs: all checks passed"; else echo "large inputs: $failures checks failed"; exit 1; fi
