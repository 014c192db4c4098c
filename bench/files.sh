#!/usr/bin/env bash
# The memory the file table keeps: a program that opens and closes one file
# ROUNDS times, (CLOSE (OPEN "f.txt" "w")) in a loop, against the same
# program with no rounds. Only the files open now may hold memory, so the
# peak resident size must not grow with ROUNDS. A measure, not a test: it
# prints the two peaks (KB, from /usr/bin/time) and their difference.
#
#   bench/files.sh [--quorvin PATH] [--rounds N]
#
#   --quorvin PATH  the interpreter to measure (default: the Release build in
#                   build-bench, configured and built when missing)
#   --rounds N      how many files are opened and closed (default 200000)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
quorvin="" rounds=200000
while [ $# -gt 0 ]; do
  case "$1" in
    --quorvin) quorvin="$2"; shift ;;
    --rounds) rounds="$2"; shift ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "files.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$quorvin" ]; then
  build="$root/build-bench"
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
  cmake --build "$build" --target quorvin -j"$(nproc)" > /dev/null
  quorvin="$build/quorvin"
fi
[[ "$quorvin" == /* ]] || quorvin="$PWD/$quorvin"
[ -x /usr/bin/time ] || { echo "files.sh: /usr/bin/time is needed (Debian package time)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# peak ROUNDS: the peak resident size in KB of a run with ROUNDS rounds.
peak() {
  cat > prog.lsp <<LISP
(SETQ N 0)
(LOOP (UNTIL (= N $1)) (CLOSE (OPEN "f.txt" "w")) (SETQ N (+ N 1)))
(PRINT N)
LISP
  local out
  out="$(/usr/bin/time -f "%M" -o rss "$quorvin" --script prog.lsp)"
  [ "$out" = "$1" ] || { echo "files.sh: the program printed $out, not $1" >&2; exit 1; }
  cat rss
}

none="$(peak 0)"
many="$(peak "$rounds")"
echo "peak resident size, no rounds:      $none KB"
echo "peak resident size, $rounds rounds: $many KB"
echo "difference:                         $((many - none)) KB"
