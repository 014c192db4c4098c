#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a set time, seeded from the
# standard input and file sections of the transcript tests.
#
#   fuzz/run.sh [SECONDS_PER_TARGET [PARALLEL_JOBS [TARGET...]]]
#   fuzz/run.sh 0 JOBS --replay    # runs every seed and corpus input once
#
# Defaults: 600 seconds, 2 jobs, every target (fuzz_reader, fuzz_eval and
# fuzz_eval_stress, the evaluating target in the collector stress mode,
# fuzz_self_alter and fuzz_self_alter_stress, which make their bytes into
# programs that alter the code they run, fuzz_compare and
# fuzz_compare_stress, which run each input through the list evaluator and
# through prepared lambdas and compare the dialogues, and fuzz_prepared and
# fuzz_prepared_stress, which make their bytes into lambdas that reach every
# kind of prepared node and compare the two evaluators on them; these two
# start from the seeds of fuzz/prepared, the others from the transcripts).
# The corpus grows in build-fuzz/corpus/TARGET and is kept between runs;
# crashes, timeouts and leaks are written to build-fuzz/artifacts/. The
# script exits with status 1 if any target left an artifact this run.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-600}"
jobs="${2:-2}"
shift $(( $# > 2 ? 2 : $# ))
replay=
if [[ ${1:-} == --replay ]]; then replay=yes; shift; fi
targets=("$@")
((${#targets[@]} > 0)) || targets=(fuzz_reader fuzz_eval fuzz_eval_stress fuzz_self_alter fuzz_self_alter_stress
  fuzz_compare fuzz_compare_stress fuzz_prepared fuzz_prepared_stress)

build="${QUORVIN_FUZZ_BUILD:-build-fuzz}"
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER="${CXX:-clang++-14}" >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null

# One seed per stdin or file section of every transcript case.
seeds="$(mktemp -d "$build/seeds.XXXXXX")"
trap 'rm -rf "$seeds"' EXIT
awk -v dir="$seeds" '
  function flush() { if (out != "") { close(out); out = "" } }
  /^=== / { flush(); next }
  /^--- / {
    flush()
    if ($2 ~ /^(stdin|stdin-noeol|file|file-noeol)$/) { out = sprintf("%s/seed-%05d", dir, ++n); printf "" > out }
    next
  }
  out != "" { print >> out }
' tests/transcripts/*.tr
echo "$(ls "$seeds" | wc -l) seeds from the transcript tests"
# The seeds of a target: its bytes are decisions of a program's shape, not
# program text.
seedsOf() {
  case "$1" in
    fuzz_prepared*) echo fuzz/prepared ;;
    *) echo "$seeds" ;;
  esac
}

if [[ -n $replay ]]; then
  # Every seed once through every target; any crash fails the replay.
  for target in "${targets[@]}"; do
    echo "== $target: replaying the seeds"
    "$build/$target" -runs=0 -timeout=60 -handle_xfsz=0 -artifact_prefix="$seeds/$target-" "$(seedsOf "$target")" 2>&1 |
      grep -E "^(Done|==[0-9]+==ERROR|SUMMARY)" || true
    if compgen -G "$seeds/$target-*" >/dev/null; then
      echo "FAIL: $target failed on a seed"
      exit 1
    fi
  done
  exit 0
fi

mkdir -p "$build/artifacts"
before="$(ls "$build/artifacts" | wc -l)"
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  extra=()
  # A stress variant starts from what its ordinary target found.
  if [[ $target == *_stress && -d $build/corpus/${target%_stress} ]]; then extra=("$build/corpus/${target%_stress}"); fi
  echo "== $target: ${seconds} s with $jobs jobs"
  # libFuzzer's exit status reports what it found; the artifacts tell it all.
  "$build/$target" "$corpus" "$(seedsOf "$target")" "${extra[@]}" \
    -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=8192 \
    -handle_xfsz=0 -dict=fuzz/lisp.dict -artifact_prefix="$build/artifacts/$target-" \
    -print_final_stats=1 2>&1 | tail -n 25 || true
done
after="$(ls "$build/artifacts" | wc -l)"
if ((after > before)); then
  echo "New artifacts in $build/artifacts:"
  ls -t "$build/artifacts" | head -n $((after - before))
  exit 1
fi
echo "No crash, timeout or leak found."
