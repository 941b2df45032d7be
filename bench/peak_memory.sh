#!/usr/bin/env bash
# Peak resident memory of a 1920x1080 4:2:0 compare session (the real binary, SDL's dummy
# driver: "cmp B ; metric 6 1 ; steps 30") at 1, 4 and 15 workers (KELO_THREADS), the median of
# ROUNDS runs each. B is given twice: by a name that gives its size (b_1920x1080.yuv), so it is
# read raw at once, and by a plain name (b.yuv), which kelo first probes as possibly compressed
# video, loading the decoder libraries for that (in a helper process where kelo has one:
# src/model/probe_helper.h).
# The peak /usr/bin/time reports is the largest of the process and the children it waited for
# (the helper, the shell of a "?" line): beside it, the session's own (its VmHWM at the end, read
# by a "?" line), and the helper's alone, asked about b.yuv as kelo asks it.
#
#   bash bench/peak_memory.sh [BUILD_DIR] [ROUNDS] [OTHER_KELO]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
build=${1:-build/release}
rounds=${2:-3}
other_kelo=${3:-}

scratch_dir
"$build/metric_bench" --write-pair "$work" 30
ln -s b.yuv "$work/b_1920x1080.yuv"

kelos_to_time "$build" "$other_kelo"
cd "$work"
for ((round = 0; round < rounds; ++round)); do
  for k in "${!kelos[@]}"; do
    for workers in 1 4 15; do
      for compare in b_1920x1080.yuv b.yuv; do
        KELO_THREADS=$workers timed "times.$k.$workers.$compare" "${kelos[$k]}" --no-script \
          -e "cmp $compare ; metric 6 1 ; steps 30" \
          -e "? awk '/VmHWM/ { print \$2 }' /proc/\$PPID/status >> own.$k.$workers.$compare" \
          -e quit a.yuv 1920x1080
      done
    done
    # The helper answers on standard output and exits: a kelo without one would start a session.
    # kelo-probe beside the binary is the helper kelo starts; without it, kelo itself.
    program=${kelos[$k]}
    [ -x "$(dirname "$program")/kelo-probe" ] && program=$(dirname "$program")/kelo-probe
    helper=(bash -c 'KELO_PROBE_HELPER_FOR=$PPID exec -a kelo-probe-helper "$0" b.yuv' "$program")
    if timeout 5 "${helper[@]}" </dev/null 2>/dev/null | grep -q '^raw'; then
      timed "helper.$k" "${helper[@]}"
    fi
  done
done
cd "$OLDPWD"

FORMAT=%.1f
echo "peak resident memory of a 1920x1080 compare session, MiB, medians of $rounds rounds"
echo "  ($(machine_line))"
for k in "${!kelos[@]}"; do
  echo "  ${kelos[$k]}"
  for workers in 1 4 15; do
    echo "    $workers workers: named with its size $(calc "$(median_of "$work/times.$k.$workers.b_1920x1080.yuv" 4) / 1024")" \
      "(own $(calc "$(median_of "$work/own.$k.$workers.b_1920x1080.yuv" 1) / 1024"))," \
      "probed $(calc "$(median_of "$work/times.$k.$workers.b.yuv" 4) / 1024")" \
      "(own $(calc "$(median_of "$work/own.$k.$workers.b.yuv" 1) / 1024"))"
  done
  if [ -f "$work/helper.$k" ]; then
    echo "    the probe helper alone: $(calc "$(median_of "$work/helper.$k" 4) / 1024")," \
      "$(calc "$(median_of "$work/helper.$k" 1) * 1000") ms"
  fi
done
