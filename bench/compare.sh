#!/usr/bin/env bash
# Compares two Quorvin binaries on every workload of bench/workloads.
# Counts the instructions (callgrind's total Ir of the whole process) each
# executes at a reduced size, checks that both print the same checksum, and
# writes a Markdown table with the ratio second / first. Instruction counts
# hardly vary from run to run, so one run of each is enough to compare two
# builds. With --times, also times both at the sizes of bench/run.sh, the two
# binaries taking turns, and gives the median processor time of each.
#
#   bench/compare.sh FIRST SECOND [--scale F] [--times N]
#
#   --scale F  multiply every reduced size by F (default 1; fib adds
#              log2(F) instead, its cost doubling about every step)
#   --times N  also time N runs of each binary on each workload
#
# Needs valgrind. Not part of CI.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
first="${1:?usage: compare.sh FIRST SECOND [--scale F] [--times N]}"
second="${2:?usage: compare.sh FIRST SECOND [--scale F] [--times N]}"
shift 2
scale=1 times=0
while [ $# -gt 0 ]; do
  case "$1" in
    --scale) scale="$2"; shift ;;
    --times) times="$2"; shift ;;
    *) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
command -v valgrind > /dev/null || { echo "compare.sh: valgrind is not installed" >&2; exit 2; }
for binary in "$first" "$second"; do
  [ -x "$binary" ] || { echo "compare.sh: $binary is not an executable" >&2; exit 2; }
done
first="$(cd "$(dirname "$first")" && pwd)/$(basename "$first")"
second="$(cd "$(dirname "$second")" && pwd)/$(basename "$second")"

# About a tenth of a second of a release build for each, a tenth of the
# sizes of bench/run.sh (fib three steps below); and those sizes, for --times.
workload_order=(fib tak lists plist strings deriv queens loop)
declare -A size=(
  [fib]=29 [tak]=9 [lists]=2 [plist]=1200
  [strings]=1100 [deriv]=1000 [queens]=10 [loop]=500000
)
declare -A full_size=(
  [fib]=32 [tak]=90 [lists]=20 [plist]=12000
  [strings]=11000 [deriv]=10000 [queens]=100 [loop]=5000000
)

scaled() {
  local name="$1" n="${size[$1]}"
  if [ "$name" = fib ]; then
    awk -v n="$n" -v f="$scale" 'BEGIN { printf "%d", n + log(f) / log(2) + (f < 1 ? -0.5 : 0.5) }'
  else
    awk -v n="$n" -v f="$scale" 'BEGIN { v = int(n * f + 0.5); printf "%d", v < 1 ? 1 : v }'
  fi
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Writes the prelude that sets the size and prints the program's switches.
prepare() {
  local name="$1" n="$2"
  echo "(SETQ BENCH-SIZE $n)" > "$work/prelude.lsp"
  sed -n 's/^; quorvin-switches: //p' "$here/workloads/$name/$name.lsp"
}

# Prints the processor seconds (user and system) one run of a binary on a
# workload takes: on a machine shared with other work they vary less than
# the wall clock does.
seconds() {
  local binary="$1" name="$2" switches="$3" TIMEFORMAT="%3U %3S"
  # shellcheck disable=SC2086
  { time (cd "$work" && "$binary" $switches prelude.lsp "$here/workloads/$name/$name.lsp" \
      < /dev/null > /dev/null 2>&1); } 2> "$work/time"
  awk '{ printf "%.4f\n", $1 + $2 }' "$work/time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Prints "IR CHECKSUM" for one binary on one workload.
measure() {
  local binary="$1" name="$2" n="$3" prog switches ir checksum
  prog="$here/workloads/$name/$name.lsp"
  switches="$(prepare "$name" "$n")"
  # shellcheck disable=SC2086
  (cd "$work" && valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
      "$binary" $switches prelude.lsp "$prog" < /dev/null > "$work/stdout" 2> "$work/stderr")
  ir="$(sed -n 's/^==[0-9]*== Collected : \([0-9]*\).*/\1/p' "$work/stderr")"
  checksum="$(sed -n 's/^checksum //p' "$work/stdout" | head -1)"
  echo "${ir:-?} ${checksum:-?}"
}

echo "first: $first"
echo "second: $second"
echo
echo "| workload | size | first Ir | second Ir | second / first |"
echo "|---|---:|---:|---:|---:|"
status=0
for name in "${workload_order[@]}"; do
  n="$(scaled "$name")"
  read -r ir1 sum1 <<< "$(measure "$first" "$name" "$n")"
  read -r ir2 sum2 <<< "$(measure "$second" "$name" "$n")"
  if [ "$sum1" != "$sum2" ] || [ "$sum1" = "?" ]; then
    echo "compare.sh: $name: checksums differ ($sum1, $sum2)" >&2
    status=1
  fi
  ratio="$(awk -v a="$ir1" -v b="$ir2" 'BEGIN { printf "%.4f", b / a }')"
  printf '| %s | %s | %s | %s | %s |\n' "$name" "$n" "$ir1" "$ir2" "$ratio"
done

if [ "$times" -gt 0 ]; then
  echo
  echo "Median of $times runs each (processor seconds), the two binaries taking turns:"
  echo
  echo "| workload | size | first | second | second / first |"
  echo "|---|---:|---:|---:|---:|"
  for name in "${workload_order[@]}"; do
    n="${full_size[$name]}"
    switches="$(prepare "$name" "$n")"
    : > "$work/t1"
    : > "$work/t2"
    for ((r = 0; r < times; r++)); do
      seconds "$first" "$name" "$switches" >> "$work/t1"
      seconds "$second" "$name" "$switches" >> "$work/t2"
    done
    t1="$(median < "$work/t1")"
    t2="$(median < "$work/t2")"
    ratio="$(awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.3f", b / a }')"
    printf '| %s | %s | %s | %s | %s |\n' "$name" "$n" "$t1" "$t2" "$ratio"
  done
fi
exit "$status"
