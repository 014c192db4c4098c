#!/usr/bin/env bash
# The library's SORT (lib/lists.lsp) on 100,000 integers in script mode,
# beside PicoLisp's sort and Lua's table.sort on the same numbers
# (bench/sort/). Each program is run in two modes, interleaved, several
# repetitions: "sort" makes the numbers and sorts them, "make" only makes
# them; the table gives the median wall time of each and their difference,
# the time of the sort itself. The checksums of the sorting runs must agree.
#
#   bench/sort.sh [--install] [--reps N] [--quorvin PATH]
#
#   --install       install the missing peers (picolisp, lua5.4) with apt-get
#   --reps N        repetitions of every program and mode (default 5)
#   --quorvin PATH  the interpreter to measure (default: a Release build in
#                   build-bench, configured and built when missing)
#
# Quorvin runs with the switches of QUORVIN_SORT_SWITCHES (default
# -h8000000). Not part of CI; the results are in bench/RESULTS.md.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
install=0 reps=5 quorvin=""
while [ $# -gt 0 ]; do
  case "$1" in
    --install) install=1 ;;
    --reps) reps="$2"; shift ;;
    --quorvin) quorvin="$2"; shift ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "sort.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

if [ "$install" = 1 ]; then
  missing=()
  command -v picolisp > /dev/null || missing+=(picolisp)
  command -v lua5.4 > /dev/null || missing+=(lua5.4)
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
  fi
fi

if [ -z "$quorvin" ]; then
  build="$root/build-bench"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
  fi
  cmake --build "$build" --target quorvin -j"$(nproc)" > /dev/null
  quorvin="$build/quorvin"
fi
read -r -a switches <<< "${QUORVIN_SORT_SWITCHES:--h8000000}"

langs=(quorvin)
command -v picolisp > /dev/null && langs+=(picolisp) || echo "skipping picolisp (sort.sh --install)" >&2
command -v lua5.4 > /dev/null && langs+=(lua) || echo "skipping lua (sort.sh --install)" >&2

# Sets cmd to the command line of one language in one mode.
set_command() {
  case "$1" in
    quorvin) cmd=("$quorvin" "${switches[@]}" --script "$here/sort/sort.lsp" "$2") ;;
    picolisp) cmd=(picolisp /usr/lib/picolisp/lib.l "$here/sort/sort.l" "$2") ;;
    lua) cmd=(lua5.4 "$here/sort/sort.lua" "$2") ;;
  esac
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
now_us() { local t="$EPOCHREALTIME"; echo "${t/./}"; }

expected=""
for lang in "${langs[@]}"; do
  set_command "$lang" sort
  sum="$("${cmd[@]}" < /dev/null | grep '^checksum ')"
  if [ -z "$expected" ]; then
    expected="$sum"
  elif [ "$sum" != "$expected" ]; then
    echo "sort.sh: $lang gives '$sum', quorvin '$expected'" >&2
    exit 1
  fi
done

for ((i = 0; i < reps; i++)); do
  for lang in "${langs[@]}"; do
    for mode in sort make; do
      set_command "$lang" "$mode"
      start="$(now_us)"
      "${cmd[@]}" < /dev/null > /dev/null
      end="$(now_us)"
      echo $((end - start)) >> "$work/$lang.$mode"
    done
  done
done

median_ms() { sort -n "$1" | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1000 }'; }

echo "Median of $reps runs, wall time in milliseconds; checksum: ${expected#checksum }"
echo
echo "| language | make and sort | make only | sort |"
echo "|---|---:|---:|---:|"
for lang in "${langs[@]}"; do
  both="$(median_ms "$work/$lang.sort")"
  made="$(median_ms "$work/$lang.make")"
  echo "| $lang | $both | $made | $(awk -v a="$both" -v b="$made" 'BEGIN { printf "%.1f", a - b }') |"
done
