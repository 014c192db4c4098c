#!/usr/bin/env bash
# Runs the workloads of bench/workloads side by side in Quorvin and in the
# peer interpreters that are installed, interleaved, several repetitions,
# checks that the checksums of a workload agree, and writes a Markdown table
# of median times, peak memory and the ratio Quorvin / peer.
#
#   bench/run.sh [--install] [--reps N] [--scale F] [--only a,b] [--langs a,b]
#                [--quorvin PATH] [--out FILE] [--no-hyperfine] [--broad]
#                [--callgrind] [--jobs N] [--before PATH] [--data FILE]
#
#   --broad         run the broad suite of bench/broad (classic programs
#                   written for Quorvin, PicoLisp and Lua, the Lua file also
#                   run by LuaJIT) in place of bench/workloads
#   --callgrind     also count the instructions of every program (callgrind's
#                   total of the whole process, one run each at the timed
#                   size) and report them beside the paired times, with the
#                   ratios Quorvin / peer and their geometric means
#   --jobs N        callgrind runs at the same time (default 2)
#   --before PATH   also run another Quorvin binary (an older build) as the
#                   language "before", interleaved with the others, so that
#                   Quorvin / before compares two builds in one run
#   --data FILE     also write the raw figures, one line per program:
#                   workload, size, language, status, instructions,
#                   checksum and the times of the repetitions in
#                   microseconds, comma-separated (bench/results.sh reads it)
#   --install       install the missing peers (only those of --langs when it
#                   is given), hyperfine and, with --callgrind, valgrind with
#                   apt-get
#   --reps N        repetitions of every program (default 5)
#   --scale F       multiply every workload size by F (default 1)
#   --only LIST     run only these workloads (comma-separated)
#   --langs LIST    run only these languages (quorvin is always run)
#   --quorvin PATH  the interpreter to measure (default: a Release build in
#                   build-bench, configured and built when missing)
#   --out FILE      where the Markdown report goes (default
#                   build-bench/bench-results.md, with --broad
#                   build-bench/broad-results.md); it is also printed
#   --no-hyperfine  time with the script's own loop even if hyperfine is there
#   --max-seconds S a program whose checking run takes longer than S seconds
#                   (default 10) is not run again: that run's time is its
#                   only sample, marked with a dagger in the table
#
# Each workload's size is handed to every language the same way: a prelude
# file generated here sets one variable (BENCH-SIZE in Quorvin, bench-size in
# the other Lisps and Schemes, BENCH_SIZE in Lua and LuaJIT) and is loaded
# before the program. LuaJIT runs the Lua programs with its compiler off
# (luajit -joff), so that its interpreter is what is measured. A language
# without a file for a program is left out of that program's row. Not part
# of CI; bench/check.sh is the CI check.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
workloads_dir="$here/workloads"

# Workload sizes: about one second of Quorvin on the machine of RESULTS.md.
declare -A size=(
  [fib]=32 [tak]=90 [lists]=20 [plist]=12000
  [strings]=11000 [deriv]=10000 [queens]=100 [loop]=5000000
)
workload_order=(fib tak lists plist strings deriv queens loop)
# The broad suite (--broad): about 0.7 s of Quorvin each.
broad_order=(hanoi ack takl div-iter div-rec destruct dderiv sieve msort words alist)
declare -A broad_size=(
  [hanoi]=90 [ack]=480 [takl]=60 [div-iter]=125000 [div-rec]=47000 [destruct]=200
  [dderiv]=30000 [sieve]=95 [msort]=480 [words]=11000 [alist]=480
)
lang_order=(quorvin picolisp newlisp emacs tinyscheme guile lua luajit)
declare -A lang_ext=(
  [quorvin]=lsp [before]=lsp [picolisp]=l [newlisp]=nl [emacs]=el
  [tinyscheme]=scm [guile]=scm [lua]=lua [luajit]=lua
)
declare -A lang_binary=(
  [picolisp]=picolisp [newlisp]=newlisp [emacs]=emacs
  [tinyscheme]=tinyscheme [guile]=guile [lua]=lua5.4 [luajit]=luajit
)
declare -A lang_package=(
  [picolisp]=picolisp [newlisp]=newlisp [emacs]=emacs-nox
  [tinyscheme]=tinyscheme [guile]=guile-3.0 [lua]=lua5.4 [luajit]=luajit
)

install=0 reps=5 scale=1 only="" langs="" quorvin="" out="" use_hyperfine=1 max_seconds=10
broad=0 callgrind=0 jobs=2 before="" data=""
while [ $# -gt 0 ]; do
  case "$1" in
    --install) install=1 ;;
    --reps) reps="$2"; shift ;;
    --scale) scale="$2"; shift ;;
    --only) only="$2"; shift ;;
    --langs) langs="$2"; shift ;;
    --quorvin) quorvin="$2"; shift ;;
    --out) out="$2"; shift ;;
    --no-hyperfine) use_hyperfine=0 ;;
    --max-seconds) max_seconds="$2"; shift ;;
    --broad) broad=1 ;;
    --callgrind) callgrind=1 ;;
    --jobs) jobs="$2"; shift ;;
    --before) before="$2"; shift ;;
    --data) data="$2"; shift ;;
    -h|--help) sed -n '2,50p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

if [ "$install" = 1 ]; then
  missing=()
  for lang in "${lang_order[@]:1}"; do
    # With --langs, only the peers named there.
    if [ -n "$langs" ] && [[ ",$langs," != *",$lang,"* ]]; then continue; fi
    command -v "${lang_binary[$lang]}" > /dev/null || missing+=("${lang_package[$lang]}")
  done
  command -v hyperfine > /dev/null || missing+=(hyperfine)
  if [ "$callgrind" = 1 ]; then command -v valgrind > /dev/null || missing+=(valgrind); fi
  [ -x /usr/bin/time ] || missing+=(time)
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
  fi
fi

if [ "$callgrind" = 1 ] && ! command -v valgrind > /dev/null; then
  echo "run.sh: --callgrind needs valgrind (Debian package valgrind; try --install)" >&2
  exit 1
fi
if [ "$broad" = 1 ]; then
  workloads_dir="$here/broad"
  workload_order=("${broad_order[@]}")
  for w in "${broad_order[@]}"; do size[$w]="${broad_size[$w]}"; done
fi

if [ ! -x /usr/bin/time ]; then
  echo "run.sh: /usr/bin/time is needed for peak memory (Debian package time; try --install)" >&2
  exit 1
fi

if [ -z "$quorvin" ]; then
  build="$root/build-bench"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
  fi
  cmake --build "$build" --target quorvin -j"$(nproc)" > /dev/null
  quorvin="$build/quorvin"
fi
# Absolute, for the start-up measurement, which runs in a directory of its own.
quorvin="$(cd "$(dirname "$quorvin")" && pwd)/$(basename "$quorvin")"
if [ -z "$out" ]; then
  if [ "$broad" = 1 ]; then out="$root/build-bench/broad-results.md"; else out="$root/build-bench/bench-results.md"; fi
fi
mkdir -p "$(dirname "$out")"

selected_workloads=()
for w in "${workload_order[@]}"; do
  if [ -z "$only" ] || [[ ",$only," == *",$w,"* ]]; then selected_workloads+=("$w"); fi
done
selected_langs=(quorvin)
if [ -n "$before" ]; then
  [ -x "$before" ] || { echo "run.sh: --before $before is not an executable" >&2; exit 2; }
  before="$(cd "$(dirname "$before")" && pwd)/$(basename "$before")"
  selected_langs+=(before)
fi
for lang in "${lang_order[@]:1}"; do
  if [ -n "$langs" ] && [[ ",$langs," != *",$lang,"* ]]; then continue; fi
  if command -v "${lang_binary[$lang]}" > /dev/null; then
    selected_langs+=("$lang")
  else
    echo "skipping $lang: ${lang_binary[$lang]} not installed (bench/run.sh --install)" >&2
  fi
done
if [ "$use_hyperfine" = 1 ] && ! command -v hyperfine > /dev/null; then use_hyperfine=0; fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The prelude that sets the size, one file per language.
write_preludes() {
  local w="$1" n="$2" d="$work/$1"
  mkdir -p "$d"
  echo "(SETQ BENCH-SIZE $n)" > "$d/prelude.lsp"
  echo "(setq bench-size $n)" > "$d/prelude.l"
  echo "(setq bench-size $n)" > "$d/prelude.nl"
  echo "(setq bench-size $n)" > "$d/prelude.el"
  echo "(define bench-size $n)" > "$d/prelude.scm"
  echo "BENCH_SIZE = $n" > "$d/prelude.lua"
}

program_of() { echo "$workloads_dir/$1/$1.${lang_ext[$2]}"; }

# Sets the array cmd to the command line of one program.
set_command() {
  local lang="$1" w="$2" d="$work/$2"
  local prog
  prog="$(program_of "$w" "$lang")"
  case "$lang" in
    quorvin|before)
      local switches binary="$quorvin"
      [ "$lang" = before ] && binary="$before"
      switches="$(sed -n 's/^; quorvin-switches: //p' "$prog")"
      # shellcheck disable=SC2206
      cmd=("$binary" $switches "$d/prelude.lsp" "$prog") ;;
    picolisp) cmd=(picolisp /usr/lib/picolisp/lib.l "$d/prelude.l" "$prog") ;;
    newlisp) cmd=(newlisp "$d/prelude.nl" "$prog") ;;
    emacs) cmd=(emacs --batch -Q -l "$d/prelude.el" -l "$prog") ;;
    tinyscheme) cmd=(tinyscheme "$d/prelude.scm" "$prog") ;;
    guile) cmd=(guile -l "$d/prelude.scm" "$prog") ;;
    lua) cmd=(lua5.4 -e "dofile('$d/prelude.lua')" "$prog") ;;
    luajit) cmd=(luajit -joff -e "dofile('$d/prelude.lua')" "$prog") ;;
  esac
}

checksum_of() { grep -m1 '^checksum ' "$1" | sed 's/^checksum //' || true; }

now_ns() { local t="$EPOCHREALTIME"; echo "${t/./}000"; }

# One timed run with the script's own clock; appends "seconds kilobytes" to
# the samples of (lang, workload) and checks the checksum again.
timed_run() {
  local lang="$1" w="$2" start end
  set_command "$lang" "$w"
  start="$(now_ns)"
  /usr/bin/time -f "%M" -o "$work/rss" "${cmd[@]}" < /dev/null > "$work/run.out" 2> /dev/null || true
  end="$(now_ns)"
  local sum
  sum="$(checksum_of "$work/run.out")"
  if [ "$sum" != "${expected[$w]}" ]; then
    note["$lang.$w"]="checksum changed to '$sum' while timing"
  fi
  echo "$(( (end - start) / 1000 )) $(tail -1 "$work/rss")" >> "$work/samples.$lang.$w"
}

declare -A expected note status rss_once
# Validation: every program once, untimed (this also fills Guile's compiled
# cache), to read its checksum and peak memory.
for w in "${selected_workloads[@]}"; do
  n="$(awk -v s="${size[$w]}" -v f="$scale" 'BEGIN { v = int(s * f + 0.5); print (v < 1 ? 1 : v) }')"
  size[$w]="$n"
  write_preludes "$w" "$n"
  for lang in "${selected_langs[@]}"; do
    if [ ! -f "$(program_of "$w" "$lang")" ]; then
      status["$lang.$w"]=n/a
      continue
    fi
    set_command "$lang" "$w"
    echo "checking $lang $w ($n)" >&2
    rc=0
    start="$(now_ns)"
    timeout 600 /usr/bin/time -f "%M" -o "$work/rss" "${cmd[@]}" < /dev/null > "$work/check.out" 2> "$work/check.err" || rc=$?
    end="$(now_ns)"
    sum="$(checksum_of "$work/check.out")"
    if [ -z "$sum" ]; then
      status["$lang.$w"]=failed
      # The first line that names an error, else the first line of any kind.
      reason="$(cat "$work/check.out" "$work/check.err" | grep -v '^;;' | grep -m1 -i 'error\|memory' || true)"
      [ -n "$reason" ] || reason="$(cat "$work/check.err" "$work/check.out" | grep -v '^;;' | grep -m1 -v '^\s*$' || true)"
      note["$lang.$w"]="no checksum (exit $rc): ${reason:0:120}"
      continue
    fi
    rss_once["$lang.$w"]="$(tail -1 "$work/rss")"
    status["$lang.$w"]=ok
    if [ "$lang" = quorvin ]; then expected[$w]="$sum"; fi
    if [ -n "${expected[$w]:-}" ] && [ "$sum" != "${expected[$w]}" ]; then
      status["$lang.$w"]=mismatch
      note["$lang.$w"]="checksum $sum, Quorvin's is ${expected[$w]}"
    elif [ $(( (end - start) / 1000000000 )) -ge "$max_seconds" ]; then
      status["$lang.$w"]=once
      echo "$(( (end - start) / 1000 )) ${rss_once[$lang.$w]}" > "$work/samples.$lang.$w"
    fi
  done
  if [ -z "${expected[$w]:-}" ]; then
    echo "Quorvin gave no checksum for $w: ${note[quorvin.$w]}" >&2
  fi
done

# Instructions (--callgrind): one run of every program that passed its check,
# under callgrind, at the same size; its total and its checksum go to
# $work/ir.LANG.WORKLOAD as "INSTRUCTIONS CHECKSUM".
declare -A ir=()
if [ "$callgrind" = 1 ]; then
  count_instructions() {
    local lang="$1" w="$2" total sum
    set_command "$lang" "$w"
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "${cmd[@]}" \
      < /dev/null > "$work/cg.$lang.$w.out" 2> "$work/cg.$lang.$w.err" || true
    total="$(sed -n 's/^==[0-9]*== Collected : \([0-9]*\).*/\1/p' "$work/cg.$lang.$w.err")"
    sum="$(checksum_of "$work/cg.$lang.$w.out")"
    echo "${total:-?} ${sum:-?}" > "$work/ir.$lang.$w"
  }
  running=0
  for w in "${selected_workloads[@]}"; do
    for lang in "${selected_langs[@]}"; do
      case "${status[$lang.$w]:-}" in ok|once) ;; *) continue ;; esac
      echo "counting instructions: $lang $w" >&2
      count_instructions "$lang" "$w" &
      running=$((running + 1))
      if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
    done
  done
  wait
  for w in "${selected_workloads[@]}"; do
    for lang in "${selected_langs[@]}"; do
      [ -f "$work/ir.$lang.$w" ] || continue
      read -r total sum < "$work/ir.$lang.$w"
      if [ "$total" = "?" ]; then
        note["$lang.$w"]="${note[$lang.$w]:-}${note[$lang.$w]:+; }no instruction count under callgrind"
      elif [ "$sum" != "${expected[$w]:-}" ]; then
        note["$lang.$w"]="${note[$lang.$w]:-}${note[$lang.$w]:+; }checksum '$sum' under callgrind"
      else
        ir["$lang.$w"]="$total"
      fi
    done
  done
fi

# Timing, interleaved: every repetition runs every program of every workload
# once, in the same order.
for ((rep = 1; rep <= reps; rep++)); do
  echo "repetition $rep of $reps" >&2
  for w in "${selected_workloads[@]}"; do
    runnable=()
    for lang in "${selected_langs[@]}"; do
      [ "${status[$lang.$w]:-}" = ok ] && runnable+=("$lang")
    done
    [ ${#runnable[@]} -gt 0 ] || continue
    if [ "$use_hyperfine" = 1 ]; then
      names=() commands=()
      for lang in "${runnable[@]}"; do
        set_command "$lang" "$w"
        names+=(-n "$lang")
        commands+=("$(printf '%q ' "${cmd[@]}")")
      done
      hyperfine -N --runs 1 --style none --export-json "$work/hf.json" "${names[@]}" "${commands[@]}" \
        < /dev/null > /dev/null 2>&1 || true
      python3 - "$work/hf.json" "$work" "$w" <<'EOF'
import json, sys
data = json.load(open(sys.argv[1]))
for r in data["results"]:
    with open(f"{sys.argv[2]}/samples.{r['command']}.{sys.argv[3]}", "a") as f:
        for t in r["times"]:
            f.write(f"{int(t * 1e6)} -\n")
EOF
    else
      for lang in "${runnable[@]}"; do timed_run "$lang" "$w"; done
    fi
  done
done

# Median of the first column (microseconds) and of the second (kilobytes).
median() {
  sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print ""; else if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

declare -A med_us med_kb
for w in "${selected_workloads[@]}"; do
  for lang in "${selected_langs[@]}"; do
    f="$work/samples.$lang.$w"
    [ -f "$f" ] || continue
    med_us["$lang.$w"]="$(cut -d' ' -f1 "$f" | median)"
    kb="$(cut -d' ' -f2 "$f" | grep -v -- '-' | median || true)"
    med_kb["$lang.$w"]="${kb:-${rss_once[$lang.$w]:-}}"
  done
done

# The median of the ratios Quorvin / peer within each repetition, in
# millionths, when both have one sample per repetition: empty otherwise.
declare -A paired=()
for w in "${selected_workloads[@]}"; do
  q="$work/samples.quorvin.$w"
  [ -f "$q" ] || continue
  for lang in "${selected_langs[@]:1}"; do
    f="$work/samples.$lang.$w"
    [ -f "$f" ] || continue
    [ "$(wc -l < "$q")" -gt 1 ] && [ "$(wc -l < "$q")" = "$(wc -l < "$f")" ] || continue
    paired["$lang.$w"]="$(paste -d' ' <(cut -d' ' -f1 "$q") <(cut -d' ' -f1 "$f") |
      awk '{ printf "%.0f\n", $1 / $2 * 1e6 }' | median)"
  done
done

secs() { awk -v u="$1" 'BEGIN { printf "%.3f", u / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
# The geometric mean of the numbers given, empty for none.
geomean() {
  [ $# -gt 0 ] || return 0
  printf '%s\n' "$@" | awk '{ s += log($1); n++ } END { printf "%.2f", exp(s / n) }'
}
# The head of a Markdown table: the first column left-aligned, the others
# (numbers) right-aligned.
table_head() {
  local header="| $1 |" rule="|---|" column
  shift
  for column in "$@"; do header+=" $column |"; rule+="---:|"; done
  echo "$header"
  echo "$rule"
}

# Start-up to the first prompt: banner, initial symbols, no init.lsp; the
# prompt is written and end of input ends the process.
startup_dir="$work/startup"
mkdir -p "$startup_dir"
startup_us=""
if [ "$use_hyperfine" = 1 ]; then
  (cd "$startup_dir" && hyperfine -N --warmup 20 --runs 300 --style none --export-json "$work/startup.json" \
    "$(printf '%q' "$quorvin")" < /dev/null > /dev/null 2>&1) || true
  startup_us="$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print(int(r["median"]*1e6))' "$work/startup.json" 2> /dev/null || true)"
fi
if [ -z "$startup_us" ]; then
  for i in $(seq 1 300); do
    s="$(now_ns)"; (cd "$startup_dir" && "$quorvin" < /dev/null > /dev/null); e="$(now_ns)"
    echo "$(( (e - s) / 1000 ))"
  done | median > "$work/startup.txt"
  startup_us="$(cat "$work/startup.txt")"
fi

{
  if [ "$broad" = 1 ]; then title="Broad suite"; else title="Workloads"; fi
  echo "## $title ($(date -u +%Y-%m-%d), $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'))"
  echo
  if [ "$use_hyperfine" = 1 ]; then timer="hyperfine"; else timer="the script's own clock"; fi
  echo "Median wall time in seconds over $reps interleaved repetitions (timed with $timer), and in"
  echo "parentheses the ratio Quorvin / peer (below 1.00: Quorvin is faster)."
  echo
  table_head workload size "${selected_langs[@]}" "Q / best of picolisp, newlisp, emacs" "Q / lua"
  for w in "${selected_workloads[@]}"; do
    q="${med_us[quorvin.$w]:-}"
    line="| $w | ${size[$w]} |"
    best=""
    for lang in "${selected_langs[@]}"; do
      t="${med_us[$lang.$w]:-}"
      if [ -z "$t" ]; then line+=" ${status[$lang.$w]:-n/a} |"; continue; fi
      mark=""
      [ "${status[$lang.$w]:-}" = once ] && mark="†"
      if [ "$lang" = quorvin ] || [ -z "$q" ]; then
        line+=" $(secs "$t")$mark |"
      else
        line+=" $(secs "$t")$mark ($(ratio "$q" "$t")) |"
      fi
      case "$lang" in
        picolisp|newlisp|emacs) if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best="$t"; fi ;;
      esac
    done
    if [ -n "$q" ] && [ -n "$best" ]; then line+=" $(ratio "$q" "$best") |"; else line+=" |"; fi
    if [ -n "$q" ] && [ -n "${med_us[lua.$w]:-}" ]; then line+=" $(ratio "$q" "${med_us[lua.$w]}") |"; else line+=" |"; fi
    echo "$line"
  done
  echo
  for key in "${!status[@]}"; do
    if [ "${status[$key]}" = once ]; then
      echo "† ran longer than $max_seconds s: timed by its checking run alone, not repeated."
      echo
      break
    fi
  done
  if [ ${#paired[@]} -gt 0 ]; then
    echo "The median over the repetitions of the ratio Quorvin / peer within each repetition (the"
    echo "programs of a workload run one after the other in every repetition, so a slow spell of the"
    echo "machine tends to touch both sides of a ratio):"
    echo
    peers=("${selected_langs[@]:1}")
    table_head workload "${peers[@]/#/Q / }"
    for w in "${selected_workloads[@]}"; do
      line="| $w |"
      for lang in "${selected_langs[@]:1}"; do
        r="${paired[$lang.$w]:-}"
        if [ -n "$r" ]; then line+=" $(ratio "$r" 1000000) |"; else line+=" |"; fi
      done
      echo "$line"
    done
    line="| geometric mean |"
    for lang in "${selected_langs[@]:1}"; do
      values=()
      for w in "${selected_workloads[@]}"; do
        r="${paired[$lang.$w]:-}"
        [ -n "$r" ] && values+=("$(ratio "$r" 1000000)")
      done
      line+=" $(geomean "${values[@]}") |"
    done
    echo "$line"
    echo
  fi
  if [ "$callgrind" = 1 ]; then
    echo "Instructions in millions (callgrind, the whole process, one run of each program at the"
    echo "size above):"
    echo
    table_head workload "${selected_langs[@]}"
    for w in "${selected_workloads[@]}"; do
      line="| $w |"
      for lang in "${selected_langs[@]}"; do
        v="${ir[$lang.$w]:-}"
        if [ -n "$v" ]; then line+=" $(awk -v v="$v" 'BEGIN { printf "%.0f", v / 1e6 }') |"; else line+=" ${status[$lang.$w]:-n/a} |"; fi
      done
      echo "$line"
    done
    echo
    echo "Quorvin / peer in instructions, and beside it in paired time (the median of the ratios"
    echo "within each repetition); the last rows are the geometric mean over the programs and the"
    echo "largest ratio:"
    echo
    heads=()
    for lang in "${selected_langs[@]:1}"; do heads+=("Q / $lang instructions" "Q / $lang time"); done
    table_head workload "${heads[@]}"
    for w in "${selected_workloads[@]}"; do
      line="| $w |"
      for lang in "${selected_langs[@]:1}"; do
        q="${ir[quorvin.$w]:-}" v="${ir[$lang.$w]:-}" r="${paired[$lang.$w]:-}"
        if [ -n "$q" ] && [ -n "$v" ]; then line+=" $(ratio "$q" "$v") |"; else line+=" |"; fi
        if [ -n "$r" ]; then line+=" $(ratio "$r" 1000000) |"; else line+=" |"; fi
      done
      echo "$line"
    done
    mean_line="| geometric mean |" max_line="| largest |"
    for lang in "${selected_langs[@]:1}"; do
      values=() times=()
      for w in "${selected_workloads[@]}"; do
        q="${ir[quorvin.$w]:-}" v="${ir[$lang.$w]:-}" r="${paired[$lang.$w]:-}"
        [ -n "$q" ] && [ -n "$v" ] && values+=("$(ratio "$q" "$v")")
        [ -n "$r" ] && times+=("$(ratio "$r" 1000000)")
      done
      mean_line+=" $(geomean "${values[@]}") | $(geomean "${times[@]}") |"
      max_line+=" $(printf '%s\n' "${values[@]}" | sort -g | tail -1) | $(printf '%s\n' "${times[@]}" | sort -g | tail -1) |"
    done
    echo "$mean_line"
    echo "$max_line"
    echo
  fi
  echo "Peak resident memory in MB (median of the timed runs, or of the checking run under"
  echo "hyperfine), and in parentheses the ratio Quorvin / peer."
  echo
  table_head workload "${selected_langs[@]}"
  for w in "${selected_workloads[@]}"; do
    q="${med_kb[quorvin.$w]:-}"
    line="| $w |"
    for lang in "${selected_langs[@]}"; do
      k="${med_kb[$lang.$w]:-}"
      if [ -z "$k" ]; then line+=" ${status[$lang.$w]:-n/a} |"; continue; fi
      if [ "$lang" = quorvin ] || [ -z "$q" ]; then
        line+=" $(mb "$k") |"
      else
        line+=" $(mb "$k") ($(ratio "$q" "$k")) |"
      fi
    done
    echo "$line"
  done
  echo
  echo "Checksums (every program of a workload must print the same one):"
  echo
  for w in "${selected_workloads[@]}"; do
    agree=1
    for lang in "${selected_langs[@]}"; do
      [ "${status[$lang.$w]:-}" = mismatch ] && agree=0
      [ -n "${note[$lang.$w]:-}" ] && [[ "${note[$lang.$w]}" == "checksum changed"* ]] && agree=0
    done
    if [ "$agree" = 1 ]; then verdict="agree"; else verdict="DISAGREE"; fi
    echo "- $w: ${expected[$w]:-none} ($verdict)"
    for lang in "${selected_langs[@]}"; do
      [ -n "${note[$lang.$w]:-}" ] && echo "  - $lang: ${note[$lang.$w]}"
    done
  done
  echo
  echo "Start-up to the first prompt (banner, initial symbols, no init.lsp, end of input at the"
  echo "prompt), median of 300 runs: $(awk -v u="$startup_us" 'BEGIN { printf "%.2f", u / 1000 }') ms."
} > "$out"

if [ -n "$data" ]; then
  mkdir -p "$(dirname "$data")"
  {
    echo "# quorvin $quorvin"
    [ -n "$before" ] && echo "# before $before"
    echo "# reps $reps"
    echo "# startup_us $startup_us"
    for w in "${selected_workloads[@]}"; do
      for lang in "${selected_langs[@]}"; do
        samples=""
        [ -f "$work/samples.$lang.$w" ] && samples="$(cut -d' ' -f1 "$work/samples.$lang.$w" | paste -sd,)"
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$w" "${size[$w]}" "$lang" "${status[$lang.$w]:-n/a}" \
          "${ir[$lang.$w]:--}" "${expected[$w]:--}" "${samples:--}"
      done
    done
  } > "$data"
fi
cat "$out"
