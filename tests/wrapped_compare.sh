#!/usr/bin/env bash
# Runs the forms of every transcript case again inside a lambda, in the
# build that prepares lambdas and in the list-evaluator build, and compares
# the two dialogues byte for byte (standard output, standard error, exit
# status): no expectation is needed, so none is written. The suites of the
# top level itself (toplevel, toplevel_loops, startup, scripts), whose forms
# are about how the top level reads, evaluates and answers, are left out.
#
#   tests/wrapped_compare.sh PREPARED_BUILD LIST_BUILD [JOBS] [SUITE...]
#
# PREPARED_BUILD and LIST_BUILD are build directories (for instance build
# and build-plain); the runner is PREPARED_BUILD's. Exits 1 when any case
# differs.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$here")"
prepared="${1:?usage: wrapped_compare.sh PREPARED_BUILD LIST_BUILD [JOBS] [SUITE...]}"
list="${2:?usage: wrapped_compare.sh PREPARED_BUILD LIST_BUILD [JOBS] [SUITE...]}"
jobs="${3:-2}"
shift $(( $# > 3 ? 3 : $# ))

suites=("$@")
if ((${#suites[@]} == 0)); then
  for f in "$here"/transcripts/*.tr; do
    name="$(basename "$f" .tr)"
    case "$name" in
      toplevel | toplevel_loops | startup | scripts) ;;
      *) suites+=("$name") ;;
    esac
  done
fi

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
run_suite() {
  "$prepared/tests/transcript_runner" --wrap --against "$list/quorvin" --source-dir "$source_dir" \
    "$prepared/quorvin" "$here/transcripts/$1.tr" >"$logs/$1.log" 2>&1
}
export -f run_suite
export prepared list source_dir here logs

status=0
printf '%s\n' "${suites[@]}" | xargs -P "$jobs" -I{} bash -c 'run_suite {} || touch "$logs/{}.failed"' || true
for name in "${suites[@]}"; do
  if [[ -e $logs/$name.failed ]]; then
    echo "== $name: the two builds differ"
    grep -v '^PASS ' "$logs/$name.log" || true
    status=1
  else
    echo "$name: $(tail -n 1 "$logs/$name.log")"
  fi
done
exit "$status"
