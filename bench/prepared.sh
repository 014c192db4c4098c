#!/usr/bin/env bash
# The costs of preparing lambdas on programs that make lambdas by the
# hundred thousand or change their code between calls: the instructions
# (callgrind, whole process) and peak resident memory of the prepared build
# and of the list evaluator's build, each at -h100000000 and at the default
# heap, and the ratio prepared / list.
#
#   bench/prepared.sh PREPARED LIST
#
# PREPARED and LIST are two quorvin binaries, built with QUORVIN_COMPILE on
# and off. Needs valgrind and GNU time. Not part of CI.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
prepared="${1:?usage: prepared.sh PREPARED LIST}"
list="${2:?usage: prepared.sh PREPARED LIST}"
command -v valgrind > /dev/null || { echo "prepared.sh: valgrind is not installed" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "prepared.sh: GNU time (/usr/bin/time) is not installed" >&2; exit 2; }

instructions() {  # binary heap program
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" $2 < "$3" 2>&1 > /dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
peak_kb() {  # binary heap program
  { /usr/bin/time -f '%M' "$1" $2 < "$3" > /dev/null; } 2>&1 | tail -n 1
}

echo "| program | heap | prepared Ir | list Ir | Ir ratio | prepared KB | list KB | memory ratio |"
echo "|---|---|---:|---:|---:|---:|---:|---:|"
for program in "$here"/prepared/*.lsp; do
  for heap in -h100000000 ""; do
    pi=$(instructions "$prepared" "$heap" "$program")
    li=$(instructions "$list" "$heap" "$program")
    pm=$(peak_kb "$prepared" "$heap" "$program")
    lm=$(peak_kb "$list" "$heap" "$program")
    printf '| %s | %s | %s | %s | %.2f | %s | %s | %.2f |\n' "$(basename "$program" .lsp)" "${heap:-default}" \
      "$pi" "$li" "$(echo "$pi / $li" | bc -l)" "$pm" "$lm" "$(echo "$pm / $lm" | bc -l)"
  done
done
