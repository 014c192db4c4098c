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

echo "-- the engine's stack run out inside malloc: the report, not a hang"
# The hook of web/allocator.c (QUORVIN_WEB_OVERFLOW_IN_MALLOC): the
# allocator's first request for memory from the system after the console
# has read its input runs the engine's stack out there, with malloc's lock
# held. Fresh lambdas, each prepared when called, take that memory; the
# output still buffered must come before the report, as natively, and a
# hang is cut by the timeout and fails.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
lambdas="(SETQ I 0)
(LOOP (UNTIL (= I 3000)) (SETQ G (LIST 'LAMBDA '(X) (LIST '+ 'X I))) (G 1) (G 2) (SETQ I (+ I 1)))
(PRINC \"the end\")"
printf '(PRINC "kept")\n%s\n' "$lambdas" > "$dir/dialogue.lsp"
printf '(READLINE)\n(PRINC "kept")\n%s\n' "$lambdas" > "$dir/script.lsp"
# name, command line, expected status, stdout's end, standard error
overflow_cases=(
  "dialogue|build-web/quorvin|4|> \nFatal: Out of stack space\n|"
  "script|build-web/quorvin --script $dir/script.lsp|4|kept|$dir/script.lsp: Fatal: Out of stack space\n"
)
for entry in "${overflow_cases[@]}"; do
  IFS='|' read -r name command want_status want_end want_err <<< "$entry"
  got_status=0
  QUORVIN_WEB_OVERFLOW_IN_MALLOC=1 timeout 60 $command < "$dir/dialogue.lsp" > "$dir/out" 2> "$dir/err" || got_status=$?
  want_end=$(printf "$want_end"; echo .) want_end=${want_end%.}
  want_err=$(printf "$want_err"; echo .) want_err=${want_err%.}
  out=$(cat "$dir/out"; echo .) out=${out%.}
  err=$(cat "$dir/err"; echo .) err=${err%.}
  if ((got_status == 124)); then
    echo "FAILED: $name: the console hung after the overflow"; status=1
  elif ((got_status != want_status)) || [[ $out != *"$want_end" || $out != *kept* || $err != "$want_err" ]]; then
    echo "FAILED: $name: status $got_status (wanted $want_status)"
    printf -- '--- stdout\n%s\n--- stderr\n%s\n' "$out" "$err"
    status=1
  else
    echo "ok: $name"
  fi
done
# Without the hook the same input runs to its end.
build-web/quorvin < "$dir/dialogue.lsp" > "$dir/out" 2>&1 || true
if ! grep -q '"the end"' "$dir/out"; then
  echo "FAILED: the lambdas' program does not run to its end without the hook"; status=1
fi
((status == 0))

echo "-- the page in Chromium"
(cd web/test && npm ci --no-audit --no-fund >/dev/null && node --test page.test.js)
