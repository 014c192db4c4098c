#!/usr/bin/env bash
# Reading, printing and collecting a large literal list, and reading and
# making many symbols: Quorvin timed side by side with PicoLisp (Debian's
# picolisp package; bench/run.sh --install installs it and hyperfine), and,
# with --callgrind, the instructions each phase costs.
#
#   bench/io.sh [--quorvin PATH] [--reps N] [--size N] [--callgrind] [--out FILE]
#
#   --quorvin PATH  the interpreter to measure (default: the Release build in
#                   build-bench, configured and built when missing)
#   --reps N        interleaved repetitions of every program (default 5)
#   --size N        elements of the big list (default 10000000, about 39 MB)
#   --callgrind     also count instructions (valgrind): per element of each
#                   phase of the big list (at a tenth of its size, at least
#                   100000 elements) and per byte of the two programs
#   --out FILE      where the Markdown report goes (default
#                   build-bench/io-results.md); it is also printed
#
# The programs, all read from standard input, the way a user's file given
# to the top level is read (answers kept short: NIL or a number):
#
# 1. The big list: (PROGN (SETQ L '(0 1 2 ... 999 0 1 ...)) NIL), then
#    (LENGTH L), (PROGN (PRINT L) NIL), (COLLECT) while L is live (the
#    collector copies the whole list) and (PROGN (SETQ L NIL) (COLLECT)).
#    Its phases are timed by running the program cut short after each step:
#    reading is the time to the end of the LENGTH step less start-up,
#    printing and collecting the differences that their steps add. PicoLisp
#    runs the same steps on the same list: setq, length, println, gc with
#    the list live, then without it.
# 2. Reading names: a program of 100000 lines of definitions, each a quoted
#    list with numbers, a real, a string and two names of the program's own
#    (FUNCTION-i and VALUE-j), over 300 distinct names or over 100000; the
#    whole program is one quoted list, so that only reading is measured.
#    Then the worst case: a list of a million names and nothing else, over
#    300 or 100000 distinct names in turn, so that every name met is far
#    from the last use of it. Reported per byte of input.
# 3. Making symbols: (SET (SYMBOL (CONCAT "S" (STRING I))) I) for I from 0
#    below 1000000; PicoLisp: (set (intern (pack "S" I)) I).
#
# Not part of CI.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"

quorvin="" reps=5 size=10000000 callgrind=0 out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quorvin) quorvin="$2"; shift ;;
    --reps) reps="$2"; shift ;;
    --size) size="$2"; shift ;;
    --callgrind) callgrind=1 ;;
    --out) out="$2"; shift ;;
    -h|--help) sed -n '2,44p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "io.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

command -v hyperfine > /dev/null || { echo "io.sh: hyperfine is needed (bench/run.sh --install)" >&2; exit 1; }
command -v python3 > /dev/null || { echo "io.sh: python3 is needed" >&2; exit 1; }
have_picolisp=0
command -v picolisp > /dev/null && have_picolisp=1
[ "$have_picolisp" = 1 ] || echo "io.sh: picolisp not installed; Quorvin alone (bench/run.sh --install)" >&2
if [ "$callgrind" = 1 ] && ! command -v valgrind > /dev/null; then
  echo "io.sh: --callgrind needs valgrind" >&2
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
[ -n "$out" ] || out="$root/build-bench/io-results.md"
mkdir -p "$(dirname "$out")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# ---------------------------------------------------------------------------
# The programs

python3 - "$work" "$size" <<'EOF'
import sys
work, size = sys.argv[1], int(sys.argv[2])

def big_list(n):
    return ' '.join(str(i % 1000) for i in range(n))

# The big list, cut short after each step: E start-up only, R reading,
# L LENGTH, P printing, C the collection with the list live, D the list
# dropped and collected (the whole job).
def write_big(prefix, n):
    body = big_list(n)
    q = {
        'R': "(PROGN (SETQ L '(" + body + ")) NIL)\n",
        'L': "(LENGTH L)\n",
        'P': "(PROGN (PRINT L) NIL)\n",
        'C': "(COLLECT)\n",
        'D': "(PROGN (SETQ L NIL) (COLLECT))\n",
    }
    p = {
        'R': "(setq L '(" + body + "))\n",
        'L': "(println (length L))\n",
        'P': "(println L)\n",
        'C': "(gc)\n",
        'D': "(setq L NIL)\n(gc)\n",
    }
    steps = "RLPCD"
    for k in range(len(steps) + 1):
        name = "E" + steps[:k]
        with open(f"{work}/{prefix}{name}.lsp", "w") as f:
            f.write("".join(q[s] for s in steps[:k]))
        with open(f"{work}/{prefix}{name}.l", "w") as f:
            f.write("".join(p[s] for s in steps[:k]) + "(bye)\n")

write_big("big", size)
write_big("small", max(100000, size // 10))

# Reading names: a program of definitions over 2v names, as one quoted list.
def program(v, lines):
    out = ["(PROGN (SETQ P '(\n"]
    for i in range(lines):
        out.append("(SETQ FUNCTION-%d '(LAMBDA (X Y) (COND ((NULL X) %d) ((EQ (CAR X) 'VALUE-%d) "
                   "(CONS \"some text\" 1.5)) (T (APPEND (CDR X) Y)))))\n" % (i % v, i * 37 % 1000000, (i * 7) % v))
    out.append(")) NIL)\n")
    return "".join(out)

open(f"{work}/program300.lsp", "w").write(program(150, 100000))
open(f"{work}/program100k.lsp", "w").write(program(50000, 100000))

def names(v, count):
    return "(PROGN (SETQ L '(" + " ".join("SYM%05d" % (i % v) for i in range(count)) + ")) NIL)\n"

open(f"{work}/names300.lsp", "w").write(names(300, 1000000))
open(f"{work}/names100k.lsp", "w").write(names(100000, 1000000))

open(f"{work}/symbols.lsp", "w").write(
    "(SETQ I 0)\n"
    "(LOOP (UNTIL (= I 1000000)) (SET (SYMBOL (CONCAT \"S\" (STRING I))) I) (SETQ I (+ I 1)))\n"
    "(+ S0 S999999)\n")
open(f"{work}/symbols.l", "w").write(
    "(for I 1000000 (set (intern (pack \"S\" (dec I))) (dec I)))\n"
    "(println (+ S0 S999999))\n(bye)\n")
EOF

# Switches: two heaps that hold the big list without a collection while it
# is read (16 bytes an element), and room for the programs' strings.
big_heap=$(( size * 16 + 4000000 ))
small_size=$(( size / 10 > 100000 ? size / 10 : 100000 ))
small_heap=$(( small_size * 16 + 4000000 ))
program_switches="-h100000000 -S4000000"
names_switches="-h40000000"
symbols_switches="-h100000000 -S8000000"

# A command that reads `file` on standard input and discards the output.
q_cmd() { printf '%q %s < %q > /dev/null' "$quorvin" "$1" "$2"; }
p_cmd() { printf 'picolisp %q > /dev/null' "$1"; }

# name|command pairs, timed in every repetition
timed=()
add() { timed+=("$1|$2"); }
for s in E ER ERL ERLP ERLPC ERLPCD; do
  add "q.$s" "$(q_cmd "-h$big_heap" "$work/big$s.lsp")"
  [ "$have_picolisp" = 1 ] && add "p.$s" "$(p_cmd "$work/big$s.l")"
done
add q.program300 "$(q_cmd "$program_switches" "$work/program300.lsp")"
add q.program100k "$(q_cmd "$program_switches" "$work/program100k.lsp")"
add q.names300 "$(q_cmd "$names_switches" "$work/names300.lsp")"
add q.names100k "$(q_cmd "$names_switches" "$work/names100k.lsp")"
add q.symbols "$(q_cmd "$symbols_switches" "$work/symbols.lsp")"
[ "$have_picolisp" = 1 ] && add p.symbols "$(p_cmd "$work/symbols.l")"

# The answers must be the expected ones before anything is timed: the
# beginning and the end of the output of one run of each kind.
check() {  # name, command, expected beginning, expected end
  eval "${2% > /dev/null}" > "$work/check.out" || true
  local first last
  first="$(head -c 4000 "$work/check.out" | grep -v '^;;' | grep -v '^$' | tr '\n' ' ' | cut -c1-200 || true)"
  last="$(tail -c 200 "$work/check.out" | tr '\n' ' ')"
  if [[ "$first" != "$3"* || "$last" != *"$4" ]]; then
    echo "io.sh: $1 answered '${first:0:80}' ... '${last: -80}'" >&2
    exit 1
  fi
}
check q.job "$(q_cmd "-h$big_heap" "$work/bigERLPCD.lsp")" "> = NIL > = $size > (0 1 2 " \
  "998 999) = NIL > = NIL > = NIL > "
check q.program100k "$(q_cmd "$program_switches" "$work/program100k.lsp")" "> = NIL > " "> = NIL > "
check q.names100k "$(q_cmd "$names_switches" "$work/names100k.lsp")" "> = NIL > " "> = NIL > "
check q.symbols "$(q_cmd "$symbols_switches" "$work/symbols.lsp")" "> = 0 > = T > = 999999 > " "= 999999 > "
if [ "$have_picolisp" = 1 ]; then
  check p.job "$(p_cmd "$work/bigERLPCD.l")" "$size (0 1 2 " "998 999) "
  check p.symbols "$(p_cmd "$work/symbols.l")" "999999 " "999999 "
fi

# Interleaved repetitions: every program once per repetition, in order.
for ((rep = 1; rep <= reps; rep++)); do
  echo "repetition $rep of $reps" >&2
  names=() commands=()
  for entry in "${timed[@]}"; do
    names+=(-n "${entry%%|*}")
    commands+=("${entry#*|}")
  done
  hyperfine --runs 1 --style none --export-json "$work/hf.json" "${names[@]}" "${commands[@]}" \
    > /dev/null 2>&1
  python3 - "$work/hf.json" "$work" <<'EOF'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    with open(f"{sys.argv[2]}/samples.{r['command']}", "a") as f:
        for t in r["times"]:
            f.write(f"{t}\n")
EOF
done

# Instruction counts (whole process), when asked for.
if [ "$callgrind" = 1 ]; then
  echo "counting instructions" >&2
  count() {  # name, switches, file
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$quorvin" $2 < "$3" > /dev/null 2> "$work/cg.err"
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/cg.err" > "$work/instructions.$1"
  }
  for s in E ER ERL ERLP ERLPC; do count "small$s" "-h$small_heap" "$work/small$s.lsp"; done
  count program300 "$program_switches" "$work/program300.lsp"
  count program100k "$program_switches" "$work/program100k.lsp"
  count names300 "$names_switches" "$work/names300.lsp"
  count names100k "$names_switches" "$work/names100k.lsp"
fi

# ---------------------------------------------------------------------------
# The report

python3 - "$work" "$size" "$small_size" "$reps" "$have_picolisp" "$callgrind" > "$out" <<'EOF'
import os, statistics, sys
work, size, small, reps = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
pico, callgrind = sys.argv[5] == "1", sys.argv[6] == "1"

def med(name):
    with open(f"{work}/samples.{name}") as f:
        return statistics.median(float(x) for x in f)

def bytes_of(name):
    return os.path.getsize(f"{work}/{name}.lsp")

def instr(name):
    with open(f"{work}/instructions.{name}") as f:
        return int(f.read().strip())

print(f"## Reading, printing and symbols ({reps} interleaved repetitions, medians)")
print()
print(f"The big list: {size} elements, {bytes_of('bigER') / 1e6:.1f} MB of source, read from standard input.")
print()
steps = [("start-up", "E", None), ("reading", "ER", "E"), ("LENGTH", "ERL", "ER"),
         ("printing", "ERLP", "ERL"), ("collection with the list live", "ERLPC", "ERLP"),
         ("the list dropped and collected", "ERLPCD", "ERLPC")]
head = "| phase | quorvin s |" + (" picolisp s | Q / P |" if pico else "")
print(head)
print("|---|---:|" + ("---:|---:|" if pico else ""))
for label, s, before in steps:
    q = med(f"q.{s}") - (med(f"q.{before}") if before else 0)
    line = f"| {label} | {q:.3f} |"
    if pico:
        p = med(f"p.{s}") - (med(f"p.{before}") if before else 0)
        line += f" {p:.3f} | {q / p:.2f} |" if p > 0 else f" {p:.3f} | |"
    print(line)
q, line = med("q.ERLPCD"), "| the whole job |"
line += f" {q:.3f} |"
if pico:
    p = med("p.ERLPCD")
    line += f" {p:.3f} | {q / p:.2f} |"
print(line)
print()
print("Phases are differences of medians of whole runs, so a small phase can come out a little")
print("off, even below zero; the whole job is measured as it is.")
print()

print("Reading names, per byte of input:")
print()
print("| input | bytes | quorvin s | ns per byte | 100000 names / 300 names |")
print("|---|---:|---:|---:|---:|")
for a, b, label in [("program300", "program100k", "program"), ("names300", "names100k", "names only")]:
    start = med("q.E")
    ta, tb = med(f"q.{a}") - start, med(f"q.{b}") - start
    na, nb = bytes_of(a), bytes_of(b)
    print(f"| {label}, 300 names | {na} | {ta:.3f} | {ta / na * 1e9:.2f} | |")
    print(f"| {label}, 100000 names | {nb} | {tb:.3f} | {tb / nb * 1e9:.2f} | {(tb / nb) / (ta / na):.2f} |")
print()
print("(Start-up, measured alone, is taken off both.)")
print()

line = f"Making 1000000 symbols with SYMBOL: Quorvin {med('q.symbols'):.3f} s"
if pico:
    line += f", PicoLisp {med('p.symbols'):.3f} s (Q / P {med('q.symbols') / med('p.symbols'):.2f})"
print(line + ".")
print()

if callgrind:
    print(f"Instructions (callgrind, whole process), the big list at {small} elements:")
    print()
    print("| phase | instructions per element |")
    print("|---|---:|")
    for label, s, before in steps[1:5]:
        print(f"| {label} | {(instr('small' + s) - instr('small' + before)) / small:.1f} |")
    print()
    print("| input | instructions per byte | 100000 names / 300 names |")
    print("|---|---:|---:|")
    for a, b, label in [("program300", "program100k", "program"), ("names300", "names100k", "names only")]:
        ia = (instr(a) - instr("smallE")) / bytes_of(a)
        ib = (instr(b) - instr("smallE")) / bytes_of(b)
        print(f"| {label}, 300 names | {ia:.1f} | |")
        print(f"| {label}, 100000 names | {ib:.1f} | {ib / ia:.2f} |")
    print()
EOF

cat "$out"
