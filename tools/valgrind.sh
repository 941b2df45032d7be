#!/usr/bin/env bash
# Runs the test suite under valgrind's memcheck, following every child process, so that the
# end-to-end tests' runs of the real kelo binary are checked as well as the in-process tests.
#   tools/valgrind.sh [--compat] [GTEST_FILTER]     (default: every test but the real-window
#                                                    one, whose waits for the X server are too
#                                                    short under valgrind; some minutes)
# --compat runs against sdl12-compat (SDL 1.2 on SDL 2) instead of classic SDL 1.2.
# Reports the errors found in kelo's own processes (kelo, kelo_tests, make_sample); SDL's own
# leaks are suppressed by tools/valgrind.supp. Exits 1 when any error is left.
set -euo pipefail
cd "$(dirname "$0")/.."
compat=0
if [ "${1:-}" = "--compat" ]; then compat=1; shift; fi
filter=${1:-*:-RealWindow.*}
command -v valgrind >/dev/null || { echo "valgrind is needed: apt-get install valgrind"; exit 1; }

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j 8 --target kelo_tests >/dev/null
logs=$PWD/build/valgrind
rm -rf "$logs" && mkdir -p "$logs"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
if [ "$compat" -eq 1 ]; then
  compat_library=$(dpkg -L libsdl1.2-compat | grep '/libSDL-1.2.so.0$' | head -n 1)
  export LD_LIBRARY_PATH=$(dirname "$compat_library")
fi

status=0
valgrind --trace-children=yes --log-file="$logs/%p.log" --leak-check=full \
  --suppressions="$PWD/tools/valgrind.supp" --num-callers=60 \
  build/release/kelo_tests --gtest_brief=1 --gtest_filter="$filter" >"$logs/tests.out" 2>&1 ||
  status=$?
grep -E '^\[=+\] .* ran|^\[ +(PASSED|FAILED) +\]' "$logs/tests.out" || true

checked=0 with_errors=0
for log in "$logs"/[0-9]*.log; do
  command_line=$(sed -n 's/^==[0-9]*== Command: //p' "$log")
  case "$command_line" in
    */kelo\ * | */kelo | */kelo_tests* | ./kelo_tests* | */make_sample*) ;;
    *) continue ;;
  esac
  checked=$((checked + 1))
  errors=$(sed -n 's/^==[0-9]*== ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log")
  if [ "${errors:-0}" -ne 0 ]; then
    with_errors=$((with_errors + 1))
    echo "---- $errors errors in: $command_line ($log)"
    sed -n '/^==[0-9]*== \(Invalid\|Conditional\|Use of\|Syscall\|Mismatched\|[0-9,]* .*bytes in .* lost\)/,/^==[0-9]*== $/p' "$log" | head -n 60
  fi
done
echo "valgrind: $checked kelo processes checked, $with_errors with errors (logs in $logs)"
[ "$status" -eq 0 ] && [ "$with_errors" -eq 0 ]
