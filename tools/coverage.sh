#!/usr/bin/env bash
# Coverage of src/eval (gcov) over the tests, in build directories of its
# own: the whole suite (ctest) and the transcript forms run inside a lambda
# in a build with gcov's instrumentation, and the interrupt at every step
# (fuzz_interrupt on fuzz/interrupt) and the random prepared bodies
# (fuzz_prepared on fuzz/prepared) in the fuzz targets built without
# libFuzzer under the same instrumentation. Prints, for each source of
# src/eval, its lines run, and, over all of them, the run functions (a
# node's evaluation), the value functions (a leaf's, a tree's or an inner
# node's value), the frame rebuilders (the frames written for an
# interrupt), the other functions and the closures (each instantiation's
# interrupt path, the chooser's choices) that never ran, by name.
#
#   tools/coverage.sh [--report] [JOBS]
#
# --report prints the report again from the counts of the last run.
# The build directories are under build-coverage/ (or $QUORVIN_COVERAGE_DIR);
# the report is also written to build-coverage/report.txt. The tests'
# results are not judged here (the instrumented build runs without
# optimisation, so the cases that depend on the native stack per level may
# fail); their summary is printed.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root="$PWD"
report_only=
if [[ ${1:-} == --report ]]; then report_only=yes; shift; fi
jobs="${1:-2}"
work="${QUORVIN_COVERAGE_DIR:-$root/build-coverage}"
flags="--coverage -O0 -g"
mkdir -p "$work"

if [[ -z $report_only ]]; then
echo "== building with gcov's instrumentation"
cmake -S . -B "$work/main" -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage >/dev/null
cmake --build "$work/main" -j"$jobs" >/dev/null
cmake -S fuzz -B "$work/fuzz" -DQUORVIN_FUZZ_STANDALONE=ON -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_COMPILER="${CXX:-g++}" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS=--coverage >/dev/null
cmake --build "$work/fuzz" -j"$jobs" --target fuzz_interrupt fuzz_prepared >/dev/null
find "$work" -name '*.gcda' -delete

echo "== the suite"
ctest --test-dir "$work/main" -j"$jobs" --timeout 900 >"$work/ctest.log" 2>&1 || true
grep -E "tests passed|tests failed" "$work/ctest.log" || true
grep -E "^\s+[0-9]+ - .*\(Failed|Timeout|SEGFAULT|Exception" "$work/ctest.log" || true
echo "== the transcript forms inside a lambda"
tests/wrapped_compare.sh "$work/main" "$work/main" "$jobs" >"$work/wrapped.log" 2>&1 || true
echo "== the interrupt at every step"
"$work/fuzz/fuzz_interrupt" fuzz/interrupt/*.lsp >"$work/interrupt.log" 2>&1 || echo "fuzz_interrupt failed: see $work/interrupt.log"
echo "== the random prepared bodies"
QUORVIN_PREPARED_KINDS=1 "$work/fuzz/fuzz_prepared" fuzz/prepared/* >"$work/prepared.log" 2>&1 ||
  echo "fuzz_prepared failed: see $work/prepared.log"
fi

echo "== src/eval"
python3 - "$work" "$root" <<'EOF' | tee "$work/report.txt"
import glob, json, os, re, subprocess, sys
work, root = sys.argv[1], sys.argv[2]
functions = {}  # mangled name -> [demangled, file, count]
lines = {}      # (file, line) -> count
# Every object: an inline function of src/eval may be kept in another's.
for data in glob.glob(work + '/**/*.gcda', recursive=True):
    out = subprocess.run(['gcov', '--json-format', '--stdout', data], capture_output=True, text=True,
                         cwd=os.path.dirname(data)).stdout
    for text in out.splitlines():
        if not text.strip():
            continue
        for f in json.loads(text)['files']:
            # The sources of src/eval and the headers and tables they
            # include; an inline function seen in several objects is one.
            if '/src/eval/' not in f['file']:
                continue
            source = os.path.basename(f['file'])
            for fn in f['functions']:
                entry = functions.setdefault(fn['name'], [fn['demangled_name'], source, 0,
                                                          fn['start_line'], fn['end_line']])
                entry[2] += fn['execution_count']
            for ln in f['lines']:
                key = (source, ln['line_number'])
                lines[key] = lines.get(key, 0) + ln['count']
sources = sorted({s for s, _ in lines})

def category(name):
    if '::{lambda' in name:
        # The closures: each instantiation's interrupt path (the frames it
        # writes before it calls a rebuilder), chooseRun's choices, and
        # evalCall's arms.
        return 'closures'
    if re.search(r'(^|::)(interrupted|fsubrInterrupted|frameInterrupted|treeInterrupted|'
                 r'fsubrFrameInterrupted|pushTreeFrames)\(', name):
        return 'frame rebuilders'
    if re.search(r'(^|::)(pureValue|innerValue|chainValue|typePredicateValue)[<(]', name):
        return 'value functions'
    if name.endswith('(prepared::Node*, unsigned int)') or re.search(r'(^|::)runBody<', name):
        return 'run functions'
    return 'other functions'

for source in sources:
    run = [c for (s, _), c in lines.items() if s == source]
    if run:
        print('%-18s %5d of %5d lines run (%.1f %%)' % (source, sum(1 for c in run if c > 0), len(run),
                                                      100.0 * sum(1 for c in run if c > 0) / len(run)))
def ran(name, source, count, first, last):
    # A function that is always inlined is never called, but its lines run
    # where it was inlined. (An instantiation of a template, or a function a
    # table's row makes, shares its lines with the others: only its own
    # count tells.)
    if count > 0:
        return True
    return '<' not in name and not source.endswith('.def') and any(lines.get((source, l), 0) > 0 for l in range(first, last + 1))

groups = {}
for mangled, (name, source, count, first, last) in functions.items():
    groups.setdefault(category(name), []).append((name, source, 1 if ran(name, source, count, first, last) else 0))
for title in ('run functions', 'value functions', 'frame rebuilders', 'other functions', 'closures'):
    entries = groups.get(title, [])
    never = sorted((s, n) for n, s, c in entries if c == 0)
    print('\n%s: %d of %d ran' % (title, len(entries) - len(never), len(entries)))
    for s, n in never:
        print('  never: %s  [%s]' % (n, s))
EOF
