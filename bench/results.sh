#!/usr/bin/env bash
# The speed tables at the head of bench/RESULTS.md, from one command: the
# eight workloads of bench/workloads and the broad suite of bench/broad run
# by bench/run.sh --callgrind beside PicoLisp, Lua 5.4 and LuaJIT -joff
# (instructions of the whole process and paired times), fib's instructions
# per application, and the speed goals with met or not met. With --before,
# an older build runs in the same runs, interleaved, so that the before and
# after columns come from one run each. Prints the Markdown section to paste
# as RESULTS.md's first; the raw figures stay in the output folder.
#
#   bench/results.sh [--before PATH|COMMIT] [--quorvin PATH] [--reps N]
#                    [--jobs N] [--out DIR] [--install] [--only SUITE]
#                    [--scale F] [--tables DIR]
#
#   --before X     an older Quorvin: an executable, or a commit of this
#                  repository, which is exported and built (Release) in
#                  build-bench/before-COMMIT when that build is missing
#   --quorvin PATH the interpreter to measure (default: the Release build of
#                  this tree in build-bench, built when out of date)
#   --reps N       timed repetitions (default 5)
#   --jobs N       callgrind runs at the same time (default 2)
#   --out DIR      where the raw figures and the section go (default
#                  build-bench/results)
#   --install      install the missing peers and valgrind (bench/run.sh
#                  --install)
#   --only SUITE   workloads or broad: run one of the two (the other's
#                  tables are left out)
#   --scale F      multiply every size by F (bench/run.sh --scale; for a
#                  quick trial of the script, not for the record)
#   --tables DIR   run nothing: print the section again from the raw
#                  figures an earlier run left in DIR
#
# A full run takes about 24 minutes on the machine of RESULTS.md, about 30
# with --before (most of it callgrind on the broad suite). Not part of CI.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
before="" quorvin="" tables="" scale=1 reps=5 jobs=2 out="$root/build-bench/results" install=() only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --before) before="$2"; shift ;;
    --quorvin) quorvin="$2"; shift ;;
    --reps) reps="$2"; shift ;;
    --scale) scale="$2"; shift ;;
    --jobs) jobs="$2"; shift ;;
    --out) out="$2"; shift ;;
    --install) install=(--install) ;;
    --only) only="$2"; shift ;;
    --tables) tables="$2"; shift ;;
    -h|--help) sed -n '2,33p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "results.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
case "$only" in ""|workloads|broad) ;; *) echo "results.sh: --only workloads or --only broad" >&2; exit 2 ;; esac
[ -z "$tables" ] || out="$tables"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
# The runs (none with --tables).
if [ -z "$tables" ]; then

# Release builds: this tree's, and an exported commit's for --before.
release_build() {  # source-dir build-dir
  [ -f "$2/CMakeCache.txt" ] || cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release > /dev/null
  cmake --build "$2" --target quorvin -j2 > /dev/null
}
after_label="$quorvin"
if [ -z "$quorvin" ]; then
  release_build "$root" "$root/build-bench"
  quorvin="$root/build-bench/quorvin"
  after_label="$(git -C "$root" rev-parse --short HEAD)"
  git -C "$root" diff --quiet HEAD -- src include lib CMakeLists.txt || after_label+=" with uncommitted changes"
fi
before_label=""
if [ -n "$before" ] && { [ ! -x "$before" ] || [ -d "$before" ]; }; then
  commit="$(git -C "$root" rev-parse --short "$before^{commit}")"
  src="$root/build-bench/src-$commit"
  if [ ! -d "$src" ]; then
    mkdir -p "$src"
    git -C "$root" archive "$commit" | tar -x -C "$src"
  fi
  echo "building $commit in build-bench/before-$commit" >&2
  release_build "$src" "$root/build-bench/before-$commit"
  before="$root/build-bench/before-$commit/quorvin"
  before_label="$commit"
elif [ -n "$before" ]; then
  before_label="$before"
fi

# fib's instructions per application: (FIB 22) less (FIB 1), over the
# 257,904 applications that (FIB 22) makes beyond (FIB 1)'s.
fib_instructions() {  # binary size
  echo "(SETQ BENCH-SIZE $2)" > "$out/fib-prelude.lsp"
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" -h262144 "$out/fib-prelude.lsp" \
    "$here/workloads/fib/fib.lsp" < /dev/null 2>&1 > /dev/null |
    sed -n 's/^==[0-9]*== Collected : \([0-9]*\).*/\1/p'
}
command -v valgrind > /dev/null || [ ${#install[@]} -gt 0 ] ||
  { echo "results.sh: valgrind is not installed (try --install)" >&2; exit 2; }

started="$(date +%s)"
{
  echo "# date $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "# machine $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "# after $after_label"
  [ -n "$before" ] && echo "# before $before_label"
  echo "# reps $reps"
} > "$out/meta.txt"

before_args=()
[ -n "$before" ] && before_args=(--before "$before")
for suite in workloads broad; do
  [ -z "$only" ] || [ "$only" = "$suite" ] || continue
  suite_args=()
  [ "$suite" = broad ] && suite_args=(--broad)
  "$here/run.sh" "${install[@]}" "${suite_args[@]}" "${before_args[@]}" --callgrind --jobs "$jobs" \
    --langs picolisp,lua,luajit --reps "$reps" --scale "$scale" --quorvin "$quorvin" \
    --data "$out/$suite.tsv" --out "$out/$suite-run.md" > /dev/null
  install=()
done
if [ -z "$only" ] || [ "$only" = workloads ]; then
  for who in after before; do
    binary="$quorvin"
    [ "$who" = before ] && binary="$before"
    [ -n "$binary" ] || continue
    echo "# fib_$who $(fib_instructions "$binary" 22) $(fib_instructions "$binary" 1)" >> "$out/meta.txt"
  done
fi
echo "# minutes $(( ($(date +%s) - started + 30) / 60 ))" >> "$out/meta.txt"
fi

python3 - "$out" > "$out/section.md" <<'EOF'
import math, os, statistics, sys, textwrap

out = sys.argv[1]
meta = {}
for line in open(f"{out}/meta.txt"):
    key, _, value = line[2:].rstrip("\n").partition(" ")
    meta[key] = value
peers = [("picolisp", "PicoLisp"), ("lua", "Lua 5.4"), ("luajit", "LuaJIT -joff")]
has_before = "before" in meta

def load(suite):
    path = f"{out}/{suite}.tsv"
    if not os.path.exists(path):
        return None
    rows, order = {}, []
    for line in open(path):
        if line.startswith("#"):
            continue
        w, size, lang, status, ir, checksum, samples = line.rstrip("\n").split("\t")
        if w not in order:
            order.append(w)
        rows[w, lang] = dict(size=size, status=status, ir=None if ir == "-" else int(ir),
                             checksum=checksum,
                             t=[] if samples == "-" else [int(s) for s in samples.split(",")])
    return rows, order

def instr(rows, w, a, b):
    x, y = rows.get((w, a)), rows.get((w, b))
    if x and y and x["ir"] and y["ir"]:
        return x["ir"] / y["ir"]

def paired(rows, w, a, b):
    x, y = rows.get((w, a)), rows.get((w, b))
    if x and y and len(x["t"]) > 1 and len(x["t"]) == len(y["t"]):
        return statistics.median(p / q for p, q in zip(x["t"], y["t"]))

def say(text):
    indent = "  " if text.startswith("- ") else ""
    print("\n".join(textwrap.wrap(text, 100, subsequent_indent=indent, break_on_hyphens=False)))

def f2(v):
    return "" if v is None else f"{v:.2f}"

def geomean(values):
    values = [v for v in values if v is not None]
    return math.exp(sum(map(math.log, values)) / len(values)) if values else None

def largest(values):
    values = [v for v in values if v is not None]
    return max(values) if values else None

def table(head, lines, align="---:"):
    print("| " + " | ".join(head) + " |")
    print("|---|" + f"{align}|" * (len(head) - 1))
    for line in lines:
        print("| " + " | ".join(line) + " |")
    print()

def today(rows, order, who, name):
    cols = [(a, b, kind) for a, _ in peers for b, kind in ((a, "instr"), (a, "time"))]
    head = [name, "size", "instructions (M)", "time (s)"]
    for _, label in peers:
        head += [f"Q / {label} instr.", "time"]
    lines, columns = [], [[] for _ in cols]
    for w in order:
        me = rows.get((w, who))
        line = [w, me["size"] if me else "", f"{me['ir'] / 1e6:.0f}" if me and me["ir"] else "",
                f"{statistics.median(me['t']) / 1e6:.3f}" if me and me["t"] else ""]
        for i, (peer, _, kind) in enumerate(cols):
            v = instr(rows, w, who, peer) if kind == "instr" else paired(rows, w, who, peer)
            columns[i].append(v)
            line.append(f2(v))
        lines.append(line)
    lines.append(["geometric mean", "", "", ""] + [f2(geomean(c)) for c in columns])
    lines.append(["largest", "", "", ""] + [f2(largest(c)) for c in columns])
    table(head, lines)

def before_after(rows, order, name):
    head = [name, "before (M)", "after (M)", "after / before instr.", "time"]
    head += [f"before: Q / {label}" for _, label in peers]
    lines, ratios, times = [], [], []
    for w in order:
        b, a = rows.get((w, "before")), rows.get((w, "quorvin"))
        r, t = instr(rows, w, "quorvin", "before"), paired(rows, w, "quorvin", "before")
        ratios.append(r)
        times.append(t)
        line = [w, f"{b['ir'] / 1e6:.0f}" if b and b["ir"] else "",
                f"{a['ir'] / 1e6:.0f}" if a and a["ir"] else "", "" if r is None else f"{r:.3f}", f2(t)]
        for peer, _ in peers:
            i, p = instr(rows, w, "before", peer), paired(rows, w, "before", peer)
            line.append(f"{f2(i)} ({f2(p)})" if i is not None else "")
        lines.append(line)
    mean = geomean(ratios)
    lines.append(["geometric mean", "", "", "" if mean is None else f"{mean:.3f}", f2(geomean(times))] + [
        f"{f2(geomean(instr(rows, w, 'before', p) for w in order))} "
        f"({f2(geomean(paired(rows, w, 'before', p) for w in order))})" for p, _ in peers])
    table(head, lines)

work, broad = load("workloads"), load("broad")
print("## Today: speed against PicoLisp, Lua 5.4 and LuaJIT -joff")
print()
say(f"- Measured {meta['date']} by `bench/results.sh`"
      + (f" --before {meta['before']}" if has_before else "") + f" ({meta['minutes']} minutes), "
      f"on {meta['machine']} at the start.")
say(f"- Quorvin: Release build (g++ 12 `-O3`) of {meta['after']}"
      + (f"; before: {meta['before']}, in the same runs." if has_before else "."))
say("- Peers from Debian 12: PicoLisp 23.2 (`lib.l` loaded), Lua 5.4.4, LuaJIT 2.1.0~beta3 run as "
      "`luajit -joff` (its interpreter) on the Lua files.")
say("- Instructions: callgrind's total for the whole process, one run of each program at its "
      "size. Time: Quorvin's median wall time, and the ratios as the median over "
      f"{meta['reps']} interleaved repetitions of the ratio within each repetition (paired).")
print()
if work:
    rows, order = work
    print("### The eight workloads")
    print()
    today(rows, order, "quorvin", "workload")
    sums = ", ".join(f"{w} {rows[w, 'quorvin']['checksum']}" for w in order)
    bad = [f"{lang} {w}" for (w, lang), r in rows.items() if r["status"] not in ("ok", "once")]
    say(f"Checksums: {sums}" + (f"; not agreeing or failed: {', '.join(bad)}." if bad else
                                  ", the same in every language."))
    print()
if broad:
    rows, order = broad
    print("### The broad suite")
    print()
    today(rows, order, "quorvin", "program")
    bad = [f"{lang} {w}" for (w, lang), r in rows.items() if r["status"] not in ("ok", "once")]
    say("Every checksum agreed in every language." if not bad else
          f"Not agreeing or failed: {', '.join(bad)}.")
    print()

def fib_per_application(who):
    if f"fib_{who}" not in meta:
        return None
    big, small = map(int, meta[f"fib_{who}"].split())
    return (big - small) / 257904, (big - small) / 57312

goals = []
def goal(text, values, limit):
    """values: (name, instruction ratio, time ratio); met when every ratio is at most limit."""
    shown = []
    for name, v, t in values:
        if v is None:
            continue
        digits = 3 if round(v, 2) == limit and v != limit else 2
        shown.append(f"{name} {v:.{digits}f}" + (f" ({t:.2f})" if t is not None else ""))
    known = [v for _, v, _ in values if v is not None]
    status = "not measured" if not known else "met" if max(known) <= limit else "not met"
    above = [name for name, v, _ in values if v is not None and v > limit]
    if status == "not met" and len(known) > 2:
        status += f" ({', '.join(above)} above)"
    goals.append((text, ", ".join(shown), status))

fib = fib_per_application("after")
if fib:
    goals.append(("fib at most 40 instructions per application",
                  f"{fib[0]:.1f} ({fib[1]:.0f} per call of FIB)", "met" if fib[0] <= 40 else "not met"))
if work:
    rows, order = work
    def ratios(peer, names):
        return [(w, instr(rows, w, "quorvin", peer), paired(rows, w, "quorvin", peer)) for w in names]
    goal("Quorvin / LuaJIT -joff at most 1.5 on fib and tak", ratios("luajit", ["fib", "tak"]), 1.5)
    goal("Quorvin / Lua 5.4 at most 0.85 on fib, tak and queens",
         ratios("lua", ["fib", "tak", "queens"]), 0.85)
    goal("Quorvin / Lua 5.4 at most 1.2 on loop", ratios("lua", ["loop"]), 1.2)
    goal("Quorvin / PicoLisp at most 0.6 on every workload but plist",
         ratios("picolisp", [w for w in order if w != "plist"]), 0.6)
    goal("Quorvin / PicoLisp at most 0.8 on plist", ratios("picolisp", ["plist"]), 0.8)
if broad:
    rows, order = broad
    mean = geomean(instr(rows, w, "quorvin", "picolisp") for w in order)
    mean_t = geomean(paired(rows, w, "quorvin", "picolisp") for w in order)
    goal("broad suite: the geometric mean of Quorvin / PicoLisp at most 0.5",
         [("mean", mean, mean_t)], 0.5)
    goal("broad suite: no program above 0.8 of PicoLisp",
         [(w, instr(rows, w, "quorvin", "picolisp"), paired(rows, w, "quorvin", "picolisp"))
          for w in order], 0.8)
if goals:
    print("### The speed goals, in instructions (paired time in parentheses)")
    print()
    table(["goal", "measured", "status"], [[g, m, s] for g, m, s in goals], "---")

if has_before:
    print(f"### Before ({meta['before']}) and after, in the same runs")
    print()
    say("Instructions, the ratio after / before in instructions and in paired time, and the "
          "before's ratios to the peers in instructions (paired time in parentheses).")
    print()
    if work:
        before_after(*work, "workload")
    if broad:
        before_after(*broad, "program")
    fib_b = fib_per_application("before")
    if fib and fib_b:
        say(f"fib's instructions per application: {fib_b[0]:.1f} before, {fib[0]:.1f} after.")
        print()
EOF
cat "$out/section.md"
echo "raw figures and the section: $out" >&2
