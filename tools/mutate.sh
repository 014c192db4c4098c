#!/usr/bin/env bash
# Mutation testing of src/eval: applies each mutant of tools/mutants.txt in
# turn to a copy of the source tree and runs the tests on it, cheapest
# first, until one fails:
#   1. the normal build and the transcripts that aim at prepared code;
#   2. the whole suite (ctest) of the normal build;
#   3. the transcript forms run inside a lambda, against the list-evaluator
#      build of the unchanged tree (tests/wrapped_compare.sh);
#   4. the interrupt at every step (fuzz_interrupt on fuzz/interrupt), in a
#      fuzzing build of the mutant;
#   5. the heap run out at every allocation (fuzz_heap on fuzz/interrupt and
#      fuzz/heap), in the same build;
#   6. the whole suite of the collector stress build.
# Stages 4 and 5 run for mutants of src/eval and src/core.
# Each stage has a time limit (a mutant may loop for ever), which counts as
# failing. A mutant is killed by the first stage that fails (a build that fails
# counts as a stage of its own and means the mutant is stillborn, which
# stops the script: mend the mutant). Everything lives under build-mutate/
# (or $QUORVIN_MUTATE_DIR): the copy of the tree and a build directory for
# each kind of build; the worktree itself is never changed.
#
#   tools/mutate.sh [--check] [JOBS] [NAME...]
#
# --check only verifies that every mutant's text is found exactly once.
# NAME... runs only the mutants named. The result is a table on standard
# output and in build-mutate/results.txt; exit status 1 when a mutant
# survived.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root="$PWD"
check=
if [[ ${1:-} == --check ]]; then check=yes; shift; fi
jobs=2
if [[ ${1:-} =~ ^[0-9]+$ ]]; then jobs="$1"; shift; fi
only=("$@")
work="${QUORVIN_MUTATE_DIR:-$root/build-mutate}"

# mutant NAME FILE: applies mutant NAME of the list to FILE in place (the
# file the mutant names, under the tree given); --check FILE-ROOT checks all.
apply() {
  python3 - "$@" <<'EOF'
import sys, re
args = sys.argv[1:]
mode = args[0]
def parse(path):
    mutants, cur, field = [], None, None
    for line in open(path).read().split('\n'):
        if line.startswith('#') and cur is None:
            continue
        if line.startswith('=== '):
            name, _, what = line[4:].partition(':')
            cur = {'name': name.strip(), 'what': what.strip(), 'file': None, 'find': None, 'repl': None}
            mutants.append(cur)
            field = None
        elif cur is None or line.strip() == '' and field in (None, 'repl'):
            field = None if line.strip() == '' else field
        elif line.startswith('file: '):
            cur['file'] = line[6:].strip(); field = None
        elif line.startswith('find: '):
            cur['find'] = line[6:]; field = 'find'
        elif line.startswith('repl: '):
            cur['repl'] = line[6:]; field = 'repl'
        elif field in ('find', 'repl'):
            cur[field] += '\n' + line
        else:
            sys.exit('mutants.txt: unexpected line: ' + line)
    for m in mutants:
        if None in (m['file'], m['find'], m['repl']):
            sys.exit('mutants.txt: mutant %s lacks a field' % m['name'])
    return mutants
mutants = parse(args[1])
if mode == 'list':
    for m in mutants:
        print('%s\t%s\t%s' % (m['name'], m['file'], m['what']))
    sys.exit(0)
tree = args[2]
chosen = [m for m in mutants if mode == 'check' or m['name'] == args[3]]
if not chosen:
    sys.exit('no mutant named ' + args[3])
bad = 0
for m in chosen:
    text = open(tree + '/' + m['file']).read()
    n = text.count(m['find'])
    if n != 1:
        print('mutant %s: its text is found %d times in %s' % (m['name'], n, m['file']), file=sys.stderr)
        bad = 1
    elif mode == 'apply':
        open(tree + '/' + m['file'], 'w').write(text.replace(m['find'], m['repl']))
sys.exit(bad)
EOF
}

list="$root/tools/mutants.txt"
if [[ -n $check ]]; then
  apply check "$list" "$root" && echo "every mutant's text is found once"
  exit
fi
apply check "$list" "$root"

tree="$work/tree"
mkdir -p "$work"
rm -rf "$tree"
mkdir -p "$tree"
# The tree as it stands in the worktree, uncommitted changes included.
git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$tree" 2>/dev/null || true

log="$work/log"
mkdir -p "$log"
quiet() { "$@" >>"$current_log" 2>&1; }

configure() {  # DIR ARGS...
  local dir="$1"
  shift
  [[ -f $dir/CMakeCache.txt ]] || cmake -S "$tree" -B "$dir" "$@" >/dev/null
}

# The list-evaluator build of the unchanged tree, the reference of stage 3.
current_log="$log/reference.log"
: >"$current_log"
configure "$work/plain" -DQUORVIN_COMPILE=OFF
quiet cmake --build "$work/plain" -j"$jobs"
configure "$work/normal"
configure "$work/stress" -DQUORVIN_GC_STRESS=ON

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
stage() {  # the first stage that fails, or "survived"
  quiet cmake --build "$work/normal" -j"$jobs" || { echo "stillborn"; return; }
  quiet timeout 120 "$work/normal/tests/transcript_runner" --source-dir "$tree" "$work/normal/quorvin" \
    "$tree"/tests/transcripts/{prepared_agrees,computed_builtins,code_is_data,self_altering}.tr ||
    { echo "1 prepared transcripts"; return; }
  quiet timeout 900 ctest --test-dir "$work/normal" -j"$jobs" --timeout 300 --stop-on-failure || { echo "2 suite"; return; }
  quiet timeout 600 "$tree/tests/wrapped_compare.sh" "$work/normal" "$work/plain" "$jobs" || { echo "3 inside a lambda"; return; }
  if [[ $file == src/eval/* || $file == src/core/* ]]; then
    [[ -f $work/fuzz/CMakeCache.txt ]] ||
      quiet cmake -S "$tree/fuzz" -B "$work/fuzz" -DCMAKE_CXX_COMPILER="${CXX:-clang++-14}"
    quiet cmake --build "$work/fuzz" -j"$jobs" --target fuzz_interrupt fuzz_heap || { echo "stillborn"; return; }
    quiet timeout 600 "$work/fuzz/fuzz_interrupt" "$tree"/fuzz/interrupt/*.lsp || { echo "4 interrupt at every step"; return; }
    quiet timeout 600 "$work/fuzz/fuzz_heap" "$tree"/fuzz/interrupt/*.lsp "$tree"/fuzz/heap/*.lsp ||
      { echo "5 out of heap at every allocation"; return; }
  fi
  quiet cmake --build "$work/stress" -j"$jobs" || { echo "stillborn"; return; }
  quiet timeout 1800 ctest --test-dir "$work/stress" -j"$jobs" --timeout 600 --stop-on-failure || { echo "6 stress suite"; return; }
  echo "survived"
}

results="$work/results.txt"
: >"$results"
survivors=0
while IFS=$'\t' read -r name file what; do
  if ((${#only[@]} > 0)) && [[ " ${only[*]} " != *" $name "* ]]; then continue; fi
  current_log="$log/$name.log"
  : >"$current_log"
  cp "$root/$file" "$tree/$file"
  apply apply "$list" "$tree" "$name"
  outcome="$(stage)"
  cp "$root/$file" "$tree/$file"
  case "$outcome" in
    stillborn)
      echo "mutant $name does not build: see $current_log" >&2
      exit 2
      ;;
    survived) survivors=$((survivors + 1)) ;;
  esac
  line="$(printf '%-22s %-28s %s' "$name" "$outcome" "$what")"
  echo "$line" | tee -a "$results"
done < <(apply list "$list")
echo "$survivors survived; logs in $log"
((survivors == 0))
