#!/usr/bin/env bash
# Builds kelo and runs the whole test suite three times: a normal build, a build under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the normal build against sdl12-compat.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh

jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))  # a shared machine: at most 8
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

echo "== format"
git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' \
  'fuzz/*.cpp' 'fuzz/*.h' 'tools/*.cpp' 'tools/*.h' | xargs clang-format --dry-run -Werror

echo "== layers"
python3 tools/check_layers.py .

echo "== normal build"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_WERROR=ON
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DKELO_SANITIZE=ON -DKELO_BENCHMARKS=OFF -DKELO_WERROR=ON
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

echo "== against sdl12-compat"
compat_library=$(dpkg -L libsdl1.2-compat | grep '/libSDL-1.2.so.0$' | head -n 1)
LD_LIBRARY_PATH=$(dirname "$compat_library") ctest --test-dir build/release --output-on-failure -j "$jobs"
