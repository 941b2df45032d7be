# Shared by the bench scripts (sourced): their scratch folder and the kelo binaries they time,
# whole-process figures of a command through /usr/bin/time, taken in interleaved rounds on a
# shared machine, and the medians to quote.

# scratch_dir: makes the folder $work, removed when the script exits.
scratch_dir() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

# kelos_to_time BUILD_DIR [OTHER_KELO]: the array kelos of the binaries to time, the build's and
# the other one when given, by absolute path (the runs may work in $work), and SDL's dummy
# drivers for them.
kelos_to_time() {
  export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
  kelos=("$(realpath "$1/kelo")")
  if [ -n "${2:-}" ]; then kelos+=("$(realpath "$2")"); fi
}

# timed FILE COMMAND...: runs COMMAND (its output thrown away) and appends to FILE one line of
# wall seconds (to the microsecond: time's own are hundredths), user seconds, system seconds
# and peak resident memory in KiB.
timed() {
  local file=$1 start end
  shift
  start=$(date +%s%N)
  /usr/bin/time -f "%U %S %M" -o "$file.last" "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo "$(awk -v ns=$((end - start)) 'BEGIN { printf "%.6f", ns / 1e9 }') $(tail -n 1 "$file.last")" \
    >>"$file"
}

# median_of FILE COLUMN: the median of a column (1 wall, 2 user, 3 sys, 4 peak KiB, or "cpu" for
# user + system) of FILE's lines.
median_of() {
  awk -v column="$2" '{ print column == "cpu" ? $2 + $3 : $column }' "$1" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2];
           else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# median_of_values VALUE...: the median of the numbers given.
median_of_values() {
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# calc EXPRESSION: awk arithmetic, printed with the format in FORMAT (default %.3f).
calc() { awk "BEGIN { printf \"${FORMAT:-%.3f}\", $1 }"; }

# machine_line: the processors and the load, to print beside the figures.
machine_line() {
  echo "$(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
}
