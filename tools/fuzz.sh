#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (ASan + UBSan) and runs each for a while.
#   tools/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     (default: 60 seconds, every target)
# Each target grows a working corpus in build/fuzz/corpus/<target>, seeded from fuzz/corpus;
# crashes are written to build/fuzz/crashes/. Keep new findings small: copy the input that shows
# a fault into fuzz/corpus/<target>/ under a name that says which fault it was.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
command -v clang++ >/dev/null || { echo "clang++ is needed for libFuzzer"; exit 1; }

cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELO_FUZZ=ON -DKELO_BENCHMARKS=OFF >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "${source%_fuzz.cpp}")"); done
fi
cmake --build build/fuzz -j 8 --target "${targets[@]/%/_fuzz}"

export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
mkdir -p build/fuzz/crashes
for target in "${targets[@]}"; do
  work=$PWD/build/fuzz/corpus/$target
  mkdir -p "$work"
  echo "== $target: $seconds s"
  # -close_fd_mask=3: the viewer prints per frame; libFuzzer keeps its own report stream.
  # Absolute paths: the interpreter target works in a scratch folder of its own.
  "build/fuzz/${target}_fuzz" -max_total_time="$seconds" -close_fd_mask=3 \
    -artifact_prefix="$PWD/build/fuzz/crashes/${target}-" -print_final_stats=1 -timeout=10 \
    -rss_limit_mb=4096 "$work" "$PWD/fuzz/corpus/$target" 2>&1 | tee "build/fuzz/$target.log" |
    grep -E '^#|^==|ERROR|SUMMARY|stat::' | tail -n 12
done
