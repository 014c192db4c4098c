#!/usr/bin/env bash
# The WebAssembly build: builds it in build-web (emscripten), runs the
# transcript suite against its console under node (the cases of
# tests/web/skipped.txt left out) and the page's tests in the system's
# Chromium (web/test, with playwright-core from web/test/package-lock.json).
#
#   tests/web/run.sh [JOBS]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
jobs="${1:-2}"

# emcc's own scripts need acorn; where node is not Debian's, Debian's
# node-acorn is found through NODE_PATH (web/CMakeLists.txt does the same
# for the link).
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"

echo "-- build-web"
emcmake cmake -S . -B build-web >/dev/null
cmake --build build-web -j"$jobs"

echo "-- transcripts against the console under node"
runner=build/tests/transcript_runner
if [[ ! -x "$runner" ]]; then
  cmake -S . -B build >/dev/null
  cmake --build build -j"$jobs" --target transcript_runner
fi
# Each file in its own runner, two at a time; every file must pass.
status=0
printf '%s\n' tests/transcripts/*.tr |
  xargs -P "$jobs" -I{} sh -c '"$0" --source-dir "$1" --skip-list "$1/tests/web/skipped.txt" build-web/quorvin "$2" > "build-web/$(basename "$2").log" 2>&1 || { echo "FAILED: $2"; cat "build-web/$(basename "$2").log"; exit 1; }' \
    "$runner" "$PWD" {} || status=1
passed=0 failed=0 skipped=0
for log in build-web/*.tr.log; do
  line=$(tail -1 "$log")
  [[ $line =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed(,\ ([0-9]+)\ skipped)?$ ]] || { echo "no summary in $log"; status=1; continue; }
  passed=$((passed + BASH_REMATCH[1])) failed=$((failed + BASH_REMATCH[2])) skipped=$((skipped + ${BASH_REMATCH[4]:-0}))
done
echo "transcripts (WebAssembly): $passed passed, $failed failed, $skipped skipped"
((status == 0))

echo "-- the page in Chromium"
(cd web/test && npm ci --no-audit --no-fund >/dev/null && node --test page.test.js)
