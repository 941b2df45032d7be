#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (ASan + UBSan) and runs each for a while.
#   tools/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     (default: 60 seconds, every target)
#   tools/fuzz.sh --cover [TARGET...]                  (refresh the cover-N inputs, see below)
# Each target grows a working corpus in build/fuzz/corpus/<target>, seeded from fuzz/corpus;
# crashes are written to build/fuzz/crashes/. Keep new findings small: copy the input that shows
# a fault into fuzz/corpus/<target>/ under a name that says which fault it was.
# --cover replaces fuzz/corpus/<target>/cover-N with a smallest set of inputs from both corpora
# that covers every edge reached, so that the replay in every build runs what the fuzzer found.
set -euo pipefail
cd "$(dirname "$0")/.."
cover=0
if [ "${1:-}" = "--cover" ]; then cover=1; shift; seconds=0; else seconds=${1:-60}; shift || true; fi
command -v clang++ >/dev/null || { echo "clang++ is needed for libFuzzer"; exit 1; }

cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELO_FUZZ=ON -DKELO_BENCHMARKS=OFF >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "${source%_fuzz.cpp}")"); done
fi
cmake --build build/fuzz -j 8 --target "${targets[@]/%/_fuzz}"

export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
if [ "$cover" -eq 1 ]; then
  for target in "${targets[@]}"; do
    # The seeds and findings are the first corpus: only inputs that add edges to theirs are kept.
    base=$(mktemp -d)
    rm -f "fuzz/corpus/$target"/cover-*
    cp "fuzz/corpus/$target"/* "$base"/
    mkdir -p "build/fuzz/corpus/$target"
    "$PWD/build/fuzz/${target}_fuzz" -set_cover_merge=1 -use_counters=0 -use_cmp=0 -close_fd_mask=3 \
      "$base" "$PWD/build/fuzz/corpus/$target" >/dev/null 2>&1
    n=0
    for input in "$base"/*; do
      [ -e "fuzz/corpus/$target/$(basename "$input")" ] && continue
      n=$((n + 1))
      cp "$input" "fuzz/corpus/$target/cover-$n"
    done
    rm -rf "$base"
    echo "$target: $n cover inputs"
  done
  exit 0
fi
mkdir -p build/fuzz/crashes
for target in "${targets[@]}"; do
  work=$PWD/build/fuzz/corpus/$target
  mkdir -p "$work"
  echo "== $target: $seconds s"
  # -close_fd_mask=3: the viewer prints per frame; libFuzzer keeps its own report stream.
  dictionary=()
  [ -f "fuzz/$target.dict" ] && dictionary=(-dict="$PWD/fuzz/$target.dict")
  # Absolute paths: the interpreter target works in a scratch folder of its own.
  # FUZZ_FORK=N runs N processes side by side.
  "$PWD/build/fuzz/${target}_fuzz" -max_total_time="$seconds" -close_fd_mask=3 "${dictionary[@]}" \
    ${FUZZ_FORK:+-fork=$FUZZ_FORK -ignore_timeouts=0 -ignore_crashes=0 -ignore_ooms=0} \
    -artifact_prefix="$PWD/build/fuzz/crashes/${target}-" -print_final_stats=1 -timeout=10 \
    -rss_limit_mb=4096 "$work" "$PWD/fuzz/corpus/$target" 2>&1 | tee "build/fuzz/$target.log" |
    grep -E '^#|^==|ERROR|SUMMARY|stat::' | tail -n 12
done
