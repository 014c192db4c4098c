#!/usr/bin/env bash
# Collections with many live symbols: the symbol-making program of
# bench/io.sh (a million symbols made with SYMBOL, each bound to a number),
# run alone and followed by ten (COLLECT)s; the difference, divided by the
# symbols and the collections, is the cost of a collection per live symbol:
# copying the symbols and their values, relinking the oblist and bringing
# the symbol index up to date. Instructions are counted with callgrind
# (whole process, one run each); times are medians of interleaved runs.
#
#   bench/symbols.sh [--quorvin PATH] [--symbols N] [--collections K]
#                    [--reps N] [--limit I]
#
#   --quorvin PATH   the interpreter to measure (default: the Release build in
#                    build-bench, configured and built when missing)
#   --symbols N      symbols made (default 1000000)
#   --collections K  collections after making them (default 10)
#   --reps N         timed runs of each program (default 5; 0: no timing)
#   --limit I        exit 1 when a collection costs more than I instructions
#                    per live symbol
#
# Needs valgrind; hyperfine for the times. Not part of CI.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"

quorvin="" symbols=1000000 collections=10 reps=5 limit=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quorvin) quorvin="$2"; shift ;;
    --symbols) symbols="$2"; shift ;;
    --collections) collections="$2"; shift ;;
    --reps) reps="$2"; shift ;;
    --limit) limit="$2"; shift ;;
    -h|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "symbols.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
command -v valgrind > /dev/null || { echo "symbols.sh: valgrind is needed" >&2; exit 1; }
if [ "$reps" -gt 0 ] && ! command -v hyperfine > /dev/null; then
  echo "symbols.sh: hyperfine is needed for the times (bench/run.sh --install), or --reps 0" >&2
  exit 1
fi

if [ -z "$quorvin" ]; then
  build="$root/build-bench"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
  fi
  cmake --build "$build" --target quorvin -j2 > /dev/null
  quorvin="$build/quorvin"
fi
quorvin="$(cd "$(dirname "$quorvin")" && pwd)/$(basename "$quorvin")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The program of bench/io.sh, for N symbols; then the collections.
{
  echo "(SETQ I 0)"
  echo "(LOOP (UNTIL (= I $symbols)) (SET (SYMBOL (CONCAT \"S\" (STRING I))) I) (SETQ I (+ I 1)))"
  echo "(+ S0 S$((symbols - 1)))"
} > "$work/make.lsp"
cp "$work/make.lsp" "$work/collect.lsp"
for ((i = 0; i < collections; i++)); do echo "(COLLECT)" >> "$work/collect.lsp"; done
# Room for the symbols and their numbers (about 28 bytes each) in each heap.
switches="-h$((symbols * 100 + 4000000)) -S8000000"

# The answers first: the sum, then NIL for each collection.
# shellcheck disable=SC2086
answers="$("$quorvin" $switches < "$work/collect.lsp" | tr '\n' ' ')"
expected="= $((symbols - 1)) >"
[[ "$answers" == *"$expected"* ]] || { echo "symbols.sh: the program answered '${answers:0:200}'" >&2; exit 1; }
[ "$(grep -o '= NIL' <<< "$answers" | wc -l)" -ge "$collections" ] || {
  echo "symbols.sh: the collections answered '${answers: -200}'" >&2; exit 1; }

count() {
  # shellcheck disable=SC2086
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$quorvin" $switches < "$1" > /dev/null 2> "$work/cg.err"
  sed -n 's/^==[0-9]*== Collected : \([0-9]*\).*/\1/p' "$work/cg.err"
}
ir_make="$(count "$work/make.lsp")"
ir_collect="$(count "$work/collect.lsp")"
per_symbol="$(awk -v a="$ir_make" -v b="$ir_collect" -v n="$symbols" -v k="$collections" \
  'BEGIN { printf "%.1f", (b - a) / n / k }')"

echo "Collections with $symbols live symbols ($quorvin):"
echo
echo "| program | instructions |"
echo "|---|---:|"
echo "| making the symbols | $ir_make |"
echo "| the same, then $collections collections | $ir_collect |"
echo
echo "Instructions per live symbol per collection: $per_symbol"

if [ "$reps" -gt 0 ]; then
  hyperfine -N --runs "$reps" --style none --export-json "$work/hf.json" \
    -n make "$quorvin $switches" --input "$work/make.lsp" \
    -n collect "$quorvin $switches" --input "$work/collect.lsp" > /dev/null 2>&1 || {
    # hyperfine before 1.16 has no --input: through a shell instead.
    hyperfine --runs "$reps" --style none --export-json "$work/hf.json" \
      -n make "$(printf '%q %s < %q > /dev/null' "$quorvin" "$switches" "$work/make.lsp")" \
      -n collect "$(printf '%q %s < %q > /dev/null' "$quorvin" "$switches" "$work/collect.lsp")" > /dev/null 2>&1
  }
  python3 - "$work/hf.json" "$symbols" "$collections" <<'PY'
import json, statistics, sys
r = {x["command"]: statistics.median(x["times"]) for x in json.load(open(sys.argv[1]))["results"]}
n, k = int(sys.argv[2]), int(sys.argv[3])
print(f"Median wall time: making {r['make']:.3f} s, then the collections {r['collect'] - r['make']:.3f} s: "
      f"{(r['collect'] - r['make']) / n / k * 1e9:.1f} ns per live symbol per collection")
PY
fi

if [ -n "$limit" ] && awk -v v="$per_symbol" -v l="$limit" 'BEGIN { exit !(v > l) }'; then
  echo "symbols.sh: $per_symbol instructions per live symbol per collection, above $limit" >&2
  exit 1
fi
