#!/usr/bin/env bash
# The cost of crossing between a host program and the interpreter, per
# call, side by side with Lua 5.4's C API: a host function called from the
# language (a lua_CFunction from Lua), and a function of the language called
# from the host (a Lua function through lua_pcall). Each figure is the median
# of five runs. Installs liblua5.4-dev when it is missing. Not run in CI.
#
#   bench/embed.sh [BUILD_DIR [N]]     (BUILD_DIR holds libquorvin.so)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
n="${2:-2000000}"

if ! dpkg -s liblua5.4-dev >/dev/null 2>&1; then
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update
  "${sudo[@]}" apt-get install -y --no-install-recommends liblua5.4-dev </dev/null
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cc -O2 -I"$here/../include" "$here/embed/quorvin_calls.c" -L"$build" -lquorvin -Wl,-rpath,"$build" \
  -o "$work/quorvin_calls"
cc -O2 $(pkg-config --cflags lua5.4) "$here/embed/lua_calls.c" $(pkg-config --libs lua5.4) -o "$work/lua_calls"

# median LINE-PATTERN PROGRAM: the median over five runs of the first number
# on the line that matches.
median() {
  local pattern="$1" program="$2"
  for _ in 1 2 3 4 5; do "$program" "$n" | sed -n "s/.*$pattern: \([0-9.]*\) ns.*/\1/p"; done |
    sort -g | sed -n 3p
}

q_host="$(median 'host function called from Lisp' "$work/quorvin_calls")"
l_host="$(median 'host function called from Lua' "$work/lua_calls")"
q_call="$(median 'Lisp function called from the host' "$work/quorvin_calls")"
l_call="$(median 'Lua function called from the host' "$work/lua_calls")"
q_self="$(median 'Lisp function called from Lisp' "$work/quorvin_calls")"
l_self="$(median 'Lua function called from Lua' "$work/lua_calls")"
printf '%-44s %10s %10s %8s\n' "ns per call (median of 5, N = $n)" Quorvin "Lua 5.4" ratio
printf '%-44s %10s %10s %8.2f\n' "host function called from the language" "$q_host" "$l_host" \
  "$(echo "$q_host / $l_host" | bc -l)"
printf '%-44s %10s %10s %8.2f\n' "function of the language called from the host" "$q_call" "$l_call" \
  "$(echo "$q_call / $l_call" | bc -l)"
printf '%-44s %10s %10s %8.2f\n' "the same function called from the language" "$q_self" "$l_self" \
  "$(echo "$q_self / $l_self" | bc -l)"
