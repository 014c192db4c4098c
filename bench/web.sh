#!/usr/bin/env bash
# The page's speed against the native interpreter's: fib and queens of
# bench/workloads (or the workloads given) evaluated in the page, in the
# system's Chromium, headless, and by the native Release build, interleaved,
# N runs each (default 5); prints each workload's median times and their
# ratio, page / native. The page's time is its evaluation's alone, as the
# page's worker measures it; the native time is the binary's wall time less
# its start-up (web/test/bench.js says how each is taken).
#
#   bench/web.sh [--reps N] [--only fib,queens] [--scale F]
#
# Builds what is missing: the Release build in build-bench, the WebAssembly
# build in build-web (emscripten), the page's test driver in web/test
# (npm ci). Not run in CI.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"

if [ ! -f build-bench/CMakeCache.txt ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release > /dev/null
fi
cmake --build build-bench --target quorvin -j2 > /dev/null
emcmake cmake -S . -B build-web > /dev/null
cmake --build build-web -j2 > /dev/null
(cd web/test && npm ci --no-audit --no-fund > /dev/null)
node web/test/bench.js --native build-bench/quorvin --site build-web/site "$@"
