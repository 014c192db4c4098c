#!/usr/bin/env bash
# Runs every Quorvin workload of bench/workloads and every program of the
# broad suite in bench/broad once at a small size and compares its checksum
# with a value worked out without Quorvin, so that the benchmark programs
# cannot rot. Used by ctest as bench.checksums.
#
#   bench/check.sh path/to/quorvin
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
quorvin="${1:?usage: check.sh path/to/quorvin}"
[[ "$quorvin" == /* ]] || quorvin="$PWD/$quorvin"

# workload  size  expected checksum, and how the value was obtained
checks=(
  # fib(20) = 6765, the 20th Fibonacci number.
  "fib 20 6765"
  # tak(18, 12, 6) = 7, Takeuchi's classic case; three rounds give 21.
  "tak 3 21"
  # Each round's list holds every residue 0..999 exactly 100 times:
  # 100 * 499500 = 49950000 per round, two rounds 99900000.
  "lists 2 99900000"
  # Round r gets 20 * (10r + 45) from the properties plus 20 absences,
  # 200r + 920; summed over r = 0..49: 200 * 1225 + 920 * 50 = 291000.
  "plist 50 291000"
  # Computed by the Lua 5.4, Emacs Lisp and PicoLisp programs of this
  # workload (all three print 263284 at size 20).
  "strings 20 263284"
  # The four derivatives of a round weigh 428 together, as the Lua 5.4,
  # Emacs Lisp, PicoLisp, newLISP and Guile programs agree; 20 rounds 8560.
  "deriv 20 8560"
  # Eight queens have 92 solutions; two rounds 184.
  "queens 2 184"
  # The sum of 3i for i below 100000 is 3 * 100000 * 99999 / 2 =
  # 14999850000, which is 805003 modulo 1000003.
  "loop 100000 805003"
  # The broad suite (bench/broad), at sizes of a few milliseconds; every
  # value was printed alike by the PicoLisp, Lua 5.4 and LuaJIT programs.
  # The sieve's is twice 669 primes below 5000 plus their sum, 1548136.
  "broad/hanoi 2 1838519"
  "broad/ack 3 2079"
  "broad/takl 2 28"
  "broad/div-iter 100 40000"
  "broad/div-rec 100 40000"
  "broad/destruct 3 402"
  "broad/dderiv 3 2715"
  "broad/sieve 2 3097610"
  "broad/msort 3 949434235"
  "broad/words 3 60366"
  "broad/alist 3 66337"
)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
for entry in "${checks[@]}"; do
  read -r name n want <<< "$entry"
  # A name without a folder is one of bench/workloads.
  [[ "$name" == */* ]] || name="workloads/$name"
  prog="$here/$name/${name#*/}.lsp"
  switches="$(sed -n 's/^; quorvin-switches: //p' "$prog")"
  echo "(SETQ BENCH-SIZE $n)" > "$work/prelude.lsp"
  # shellcheck disable=SC2086
  output="$(cd "$work" && timeout 60 "$quorvin" $switches prelude.lsp "$prog" < /dev/null 2>&1)"
  status=$?
  got="$(printf '%s\n' "$output" | sed -n 's/^checksum //p' | head -1)"
  if [ "$status" -eq 0 ] && [ "$got" = "$want" ]; then
    echo "ok   $name (size $n): $got"
    passed=$((passed + 1))
  else
    echo "FAIL $name (size $n): expected $want, got '${got}' (exit status $status)"
    printf '%s\n' "$output" | grep -v '^;;' | tail -5 | sed 's/^/     /'
    failed=$((failed + 1))
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
