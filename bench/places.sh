#!/usr/bin/env bash
# The costs of keeping where each list read from a loaded file began,
# against a binary without it (or any other binary): instructions
# (callgrind's total Ir) of
#   load     LOAD of a file of about 100 MB made of the workloads' and the
#            examples' definitions, repeated (each copy redefines the last);
#   collect  200 collections with the definitions of about 2 MB of source
#            kept live (each copy under names of its own), less the same
#            run without the collections;
# and the peak memory (maximum resident set) of loading and keeping those
# definitions at a heap large enough to need no collection, with the lists
# recorded counted as the reader met their opening parentheses and quotes.
#
#   bench/places.sh FIRST SECOND [MEGABYTES]
#
# Needs valgrind and python3. Not part of CI.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
first="${1:?usage: places.sh FIRST SECOND [MEGABYTES]}"
second="${2:?usage: places.sh FIRST SECOND [MEGABYTES]}"
megabytes="${3:-100}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$here/.." "$work" "$megabytes" <<'PY'
import glob, os, sys
root, work, megabytes = sys.argv[1], sys.argv[2], int(sys.argv[3])

def top_level_forms(text):
    """The top-level forms of a source text, comments before them kept."""
    forms, depth, start, i, in_string = [], 0, None, 0, False
    while i < len(text):
        c = text[i]
        if in_string:
            if c == '\\': i += 1
            elif c == '"': in_string = False
        elif c == ';' and depth == 0:
            i = text.find('\n', i)
            if i < 0: break
        elif c == '"': in_string = True
        elif c == '(':
            if depth == 0: start = i
            depth += 1
        elif c == ')':
            depth -= 1
            if depth == 0: forms.append(text[start:i + 1])
        i += 1
    return forms

definitions = []
for path in sorted(glob.glob(os.path.join(root, "bench/workloads/*/*.lsp")) + glob.glob(os.path.join(root, "examples/*.lsp"))):
    for form in top_level_forms(open(path, encoding="latin-1").read()):
        if form.startswith("(SETQ ") and "LAMBDA" in form:
            definitions.append(form)
block = "; definitions of the workloads and the examples\n" + "\n\n".join(definitions) + "\n\n"
with open(os.path.join(work, "big.lsp"), "w") as f:
    for _ in range(megabytes * 1024 * 1024 // len(block) + 1): f.write(block)
# Kept: each copy's names get a suffix of their own, so every copy stays live.
copies = 2 * 1024 * 1024 // len(block) + 1
with open(os.path.join(work, "kept.lsp"), "w") as f:
    for k in range(copies):
        for form in definitions:
            name = form.split()[1]
            f.write(form.replace("(SETQ %s " % name, "(SETQ %s-%d " % (name, k), 1) + "\n")
lists = sum(form.count("(") + form.count("'") for form in definitions) * copies
open(os.path.join(work, "lists"), "w").write(str(lists))
PY
lists="$(cat "$work/lists")"
echo '(LOAD "big.lsp")' > "$work/load.lsp"
printf '(LOAD "kept.lsp")\n(SETQ K 0)\n(LOOP (UNTIL (EQUAL K 200)) (SETQ K (+ K 1)) (COLLECT))\n' > "$work/collect.lsp"
printf '(LOAD "kept.lsp")\n' > "$work/nocollect.lsp"

ir() {
  (cd "$work" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" < /dev/null 2>&1 >/dev/null) |
    sed -n 's/^==[0-9]*== Collected : \([0-9]*\).*/\1/p'
}
peak() { (cd "$work" && /usr/bin/time -f %M "$@" < /dev/null 2>&1 >/dev/null | tail -1); }

echo "first: $first"
echo "second: $second"
echo "big.lsp: $(du -m "$work/big.lsp" | cut -f1) MB; kept.lsp: $(du -k "$work/kept.lsp" | cut -f1) KB, $lists lists"
echo
echo "| measure | first | second | second / first |"
echo "|---|---:|---:|---:|"
row() { printf '| %s | %s | %s | %s |\n' "$1" "$2" "$3" "$(awk -v a="$2" -v b="$3" 'BEGIN { printf "%.4f", b / a }')"; }
l1="$(ir "$first" -S1000000 load.lsp)"; l2="$(ir "$second" -S1000000 load.lsp)"
row "load (Ir)" "$l1" "$l2"
c1=$(( $(ir "$first" -h20000000 -S20000000 collect.lsp) - $(ir "$first" -h20000000 -S20000000 nocollect.lsp) ))
c2=$(( $(ir "$second" -h20000000 -S20000000 collect.lsp) - $(ir "$second" -h20000000 -S20000000 nocollect.lsp) ))
row "200 collections (Ir)" "$c1" "$c2"
m1="$(peak "$first" -h400000000 -S20000000 nocollect.lsp)"; m2="$(peak "$second" -h400000000 -S20000000 nocollect.lsp)"
row "peak memory (KB)" "$m1" "$m2"
echo
awk -v a="$m1" -v b="$m2" -v n="$lists" 'BEGIN { printf "native memory per list recorded: %.2f bytes\n", (b - a) * 1024 / n }'
