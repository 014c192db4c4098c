#!/usr/bin/env bash
# Counts the instructions (callgrind's total Ir of the whole process) that
# two Quorvin binaries execute on every workload of bench/workloads, at a
# reduced size, checks that both print the same checksum, and writes a
# Markdown table with the ratio second / first. Instruction counts hardly
# vary from run to run, so one run of each is enough to compare two builds.
#
#   bench/instructions.sh FIRST SECOND [--scale F]
#
#   --scale F  multiply every reduced size by F (default 1; fib adds
#              log2(F) instead, its cost doubling about every step)
#
# Needs valgrind. Not part of CI.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
first="${1:?usage: instructions.sh FIRST SECOND [--scale F]}"
second="${2:?usage: instructions.sh FIRST SECOND [--scale F]}"
shift 2
scale=1
while [ $# -gt 0 ]; do
  case "$1" in
    --scale) scale="$2"; shift ;;
    *) echo "instructions.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
command -v valgrind > /dev/null || { echo "instructions.sh: valgrind is not installed" >&2; exit 2; }
for binary in "$first" "$second"; do
  [ -x "$binary" ] || { echo "instructions.sh: $binary is not an executable" >&2; exit 2; }
done
first="$(cd "$(dirname "$first")" && pwd)/$(basename "$first")"
second="$(cd "$(dirname "$second")" && pwd)/$(basename "$second")"

# About a tenth of a second of a release build for each, a tenth of the
# sizes of bench/run.sh (fib three steps below).
workload_order=(fib tak lists plist strings deriv queens loop)
declare -A size=(
  [fib]=29 [tak]=9 [lists]=2 [plist]=1200
  [strings]=1100 [deriv]=1000 [queens]=10 [loop]=500000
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

# Prints "IR CHECKSUM" for one binary on one workload.
measure() {
  local binary="$1" name="$2" n="$3" prog switches ir checksum
  prog="$here/workloads/$name/$name.lsp"
  switches="$(sed -n 's/^; quorvin-switches: //p' "$prog")"
  echo "(SETQ BENCH-SIZE $n)" > "$work/prelude.lsp"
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
    echo "instructions.sh: $name: checksums differ ($sum1, $sum2)" >&2
    status=1
  fi
  ratio="$(awk -v a="$ir1" -v b="$ir2" 'BEGIN { printf "%.4f", b / a }')"
  printf '| %s | %s | %s | %s | %s |\n' "$name" "$n" "$ir1" "$ir2" "$ratio"
done
exit "$status"
