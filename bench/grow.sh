#!/usr/bin/env bash
# Times bench/grow.lsp in script mode, where the areas grow, with no size
# switch: N = 10^4 and 10^7 pairs kept, each with G = 0 and G = 10^7
# garbage pairs made after them. The cost of one garbage step at each N is
# the difference of the two medians over G; the goal is that at 10^7 it is
# within 1.5 times what it is at 10^4. Also gives the same in user time
# alone (the system time is the kernel handing out fresh pages to a heap
# that grew, and varies with the machine's load) and the peak memory.
#
#   bench/grow.sh path/to/quorvin [--reps R] [--garbage G]
#
# Not part of CI: its figures depend on the machine.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
quorvin="${1:?usage: grow.sh path/to/quorvin [--reps R] [--garbage G]}"
shift
reps=5 garbage=10000000
while [ $# -gt 0 ]; do
  case "$1" in
    --reps) reps="$2"; shift ;;
    --garbage) garbage="$2"; shift ;;
    *) echo "grow.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
command -v /usr/bin/time > /dev/null || { echo "grow.sh: /usr/bin/time is not installed" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Prints "SECONDS USER KILOBYTES": the median processor time (user and
# system), the median user time of R runs and the largest peak resident size.
measure() {
  local n="$1" g="$2" r
  : > "$work/times"
  : > "$work/users"
  : > "$work/sizes"
  for ((r = 0; r < reps; r++)); do
    /usr/bin/time -o "$work/one" -f "%U %S %M" "$quorvin" --script "$here/grow.lsp" "$n" "$g" > "$work/out"
    grep -qx "kept $n" "$work/out" || { echo "grow.sh: N=$n G=$g printed: $(cat "$work/out")" >&2; exit 1; }
    awk '{ printf "%.3f\n", $1 + $2 }' "$work/one" >> "$work/times"
    awk '{ print $1 }' "$work/one" >> "$work/users"
    awk '{ print $3 }' "$work/one" >> "$work/sizes"
  done
  echo "$(median < "$work/times") $(median < "$work/users") $(sort -g "$work/sizes" | tail -1)"
}

echo "| pairs kept | G = 0 (s) | G = $garbage (s) | ns per garbage step | the same, user time | peak MB |"
echo "|---:|---:|---:|---:|---:|---:|"
declare -A step user
for n in 10000 10000000; do
  read -r t0 u0 m0 <<< "$(measure "$n" 0)"
  read -r t1 u1 m1 <<< "$(measure "$n" "$garbage")"
  step[$n]="$(awk -v a="$t0" -v b="$t1" -v g="$garbage" 'BEGIN { printf "%.1f", (b - a) / g * 1e9 }')"
  user[$n]="$(awk -v a="$u0" -v b="$u1" -v g="$garbage" 'BEGIN { printf "%.1f", (b - a) / g * 1e9 }')"
  peak="$(awk -v a="$m0" -v b="$m1" 'BEGIN { printf "%.0f", (a > b ? a : b) / 1024 }')"
  printf '| %s | %s | %s | %s | %s | %s |\n' "$n" "$t0" "$t1" "${step[$n]}" "${user[$n]}" "$peak"
done
echo
awk -v a="${step[10000]}" -v b="${step[10000000]}" -v c="${user[10000]}" -v d="${user[10000000]}" \
  'BEGIN { printf "step at 10^7 / step at 10^4: %.2f (user time alone: %.2f)\n", b / a, d / c }'
