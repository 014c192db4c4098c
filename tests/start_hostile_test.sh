#!/usr/bin/env bash
# Start-up in hostile surroundings, where a transcript cannot set the scene:
#  - native memory capped with ulimit -v: every allocation failure ends as
#    the fatal error -7 "Out of memory" (status 7), and a native stack that
#    cannot be obtained is "Failed to allocate stack" (status 2), after the
#    banner as start-up's order has it;
#  - an init.lsp that others may write to, that belongs to another user, or
#    that is no regular file (a FIFO) is not run, and nothing waits for it:
#    one line on standard error says why; the interrupt key while init.lsp
#    runs ends the process;
#  - a file that LOAD finds in a library folder (QUORVIN_PATH) gets the
#    same checks as init.lsp;
#  - standard output closed: the dialogue does not land in the first file
#    the program opens, and the lost output is reported (status 74);
#    standard input closed: the console reads nothing, not a loaded file;
#    standard input that cannot be read is reported (status 74).
#
#   start_hostile_test.sh QUORVIN_BINARY [--no-memory-limits]
#
# --no-memory-limits skips the ulimit -v cases (the sanitizers reserve far
# more address space than any limit that would make the point).
set -euo pipefail

binary="$(realpath "$1")"
limits=yes
[[ "${2:-}" == "--no-memory-limits" ]] && limits=
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

banner=$';;\n;; Quorvin Version: V1.4 \n;;\n;; A small Lisp interpreter with dynamic scope\n;;\n'

# expect NAME STATUS EXPECTED-STDOUT EXPECTED-STDERR COMMAND...
expect() {
  local name="$1" status="$2" out="$3" err="$4"
  shift 4
  local actual=0
  "$@" >stdout 2>stderr || actual=$?
  if [[ $actual -ne $status || "$(cat stdout)" != "$out" || "$(cat stderr)" != "$err" ]]; then
    echo "FAIL $name: status $actual (expected $status)"
    echo "--- stdout:"; cat stdout; echo "--- expected:"; printf '%s\n' "$out"
    echo "--- stderr:"; cat stderr; echo "--- expected:"; printf '%s\n' "$err"
    failures=$((failures + 1))
  else
    echo "PASS $name"
  fi
}

capped() { local kb="$1"; shift; (ulimit -v "$kb"; exec "$@"); }

if [[ -n "$limits" ]]; then
  # A 64 MB message copied under a cap that leaves room for one copy only.
  cat >big.lsp <<'LISP'
(SETQ S "x")
(SETQ N 0)
(LOOP (UNTIL (= N 26)) (SETQ S (CONCAT S S)) (SETQ N (+ N 1)))
(PRINT (STRLEN S))
(ERROR S 5)
LISP
  expect "a native allocation that fails is the fatal error -7" 7 "67108864" \
    "big.lsp:5: Fatal: Out of memory" capped 300000 "$binary" -S140000000 --script big.lsp
  expect "the same in the dialogue, with the note on standard error" 7 \
    "$banner"$'\n67108864\n\nFatal: Out of memory' "quorvin: big.lsp:5: the form that failed begins here" \
    capped 300000 "$binary" -S140000000 big.lsp </dev/null
  expect "a native stack that cannot be had is 'Failed to allocate stack'" 2 \
    "$banner"$'\n\nFatal: Failed to allocate stack' "" capped 60000 "$binary" </dev/null
fi

echo "(SETQ LOADED 'YES)" >init.lsp
chmod 666 init.lsp
expect "an init.lsp others may write to is not run" 0 "$banner"$'\n> = *UNDEFINED*\n> ' \
  "quorvin: init.lsp not loaded: others may write to it" "$binary" <<<"LOADED"
chmod 644 init.lsp
expect "the caller's own init.lsp is run" 0 "$banner"$'\n> = YES\n> ' "" "$binary" <<<"LOADED"
chmod 664 init.lsp
expect "a group-writable init.lsp of the caller's own is run" 0 "$banner"$'\n> = YES\n> ' "" \
  "$binary" <<<"LOADED"
if [[ $(id -u) -eq 0 ]]; then
  chmod 644 init.lsp
  chown 65534 init.lsp
  expect "an init.lsp of another user is not run" 0 "$banner"$'\n> = *UNDEFINED*\n> ' \
    "quorvin: init.lsp not loaded: it belongs to another user" "$binary" <<<"LOADED"
fi
rm -f init.lsp
# A FIFO named init.lsp would hold start-up until someone wrote to it; it is
# skipped before anything waits, whoever made it (timeout ends a hang).
mkfifo -m 644 init.lsp
expect "a FIFO named init.lsp is not run and not waited for" 0 "$banner"$'\n> = *UNDEFINED*\n> ' \
  "quorvin: init.lsp not loaded: it is not a regular file" timeout 20 "$binary" <<<"LOADED"
if [[ $(id -u) -eq 0 ]]; then
  chown 65534:65534 init.lsp
  expect "a FIFO named init.lsp of another user is not run and not waited for" 0 \
    "$banner"$'\n> = *UNDEFINED*\n> ' "quorvin: init.lsp not loaded: it belongs to another user" \
    timeout 20 "$binary" <<<"LOADED"
else
  echo "SKIP a FIFO named init.lsp of another user (chown needs root)"
fi
rm -f init.lsp
mkdir init.lsp
expect "a directory named init.lsp is skipped like a missing file" 0 "$banner"$'\n> = *UNDEFINED*\n> ' \
  "" "$binary" <<<"LOADED"
rmdir init.lsp

# The interrupt key while init.lsp runs ends the process by the signal: the
# handler comes later. (Job control gives the background job the default
# action for SIGINT, which a script's background jobs do not have.)
echo "(LOOP (SETQ SPINNING 'YES))" >init.lsp
set -m
"$binary" </dev/null >stdout 2>stderr &
started=$!
set +m
sleep 0.5
kill -INT "$started"
actual=0
wait "$started" || actual=$?
if [[ $actual -ne $((128 + 2)) ]]; then
  echo "FAIL the interrupt key while init.lsp runs: status $actual (expected 130)"
  failures=$((failures + 1))
else
  echo "PASS the interrupt key while init.lsp runs ends the process"
fi
rm -f init.lsp

# A file LOAD finds in a library folder gets init.lsp's checks: one that
# others may write to, or a FIFO, is passed over with a line on standard
# error, and the search goes on to the next folder.
mkdir -p open shared
echo "(SETQ FROM 'SHARED)" >shared/lib.lsp
chmod 666 shared/lib.lsp
mkfifo -m 644 shared/fifo.lsp
echo "(SETQ FROM 'OPEN)" >open/lib.lsp
echo "(SETQ FIFO 'PASSED)" >open/fifo.lsp
expect "LOAD passes over a library file others may write to, or a FIFO, and searches on" 0 \
  $'(T OPEN T PASSED)' \
  $'quorvin: shared/lib.lsp not loaded: others may write to it\nquorvin: shared/fifo.lsp not loaded: it is not a regular file' \
  env QUORVIN_PATH=shared:open timeout 20 "$binary" --script /dev/stdin \
  <<<'(PRINT (LIST (LOAD "lib.lsp") FROM (LOAD "fifo.lsp") FIFO))'
expect "the same at the prompt" 0 "$banner"$'\n> = T\n> = OPEN\n> ' \
  "quorvin: shared/lib.lsp not loaded: others may write to it" \
  env QUORVIN_PATH=shared:open "$binary" <<<'(LOAD "lib.lsp") FROM'
rm -rf open shared

printf '(SETQ F (OPEN "out.txt" "w"))\n(PRINT F 42)\n(CLOSE F)\n' >prog.lsp
expect "closed standard output: the file gets only its own text" 74 "" \
  "quorvin: write error on standard output: Bad file descriptor" sh -c "exec \"$binary\" prog.lsp </dev/null >&-"
[[ "$(cat out.txt)" == "42" ]] || { echo "FAIL the opened file holds: $(cat out.txt)"; failures=$((failures + 1)); }

printf '(PRINT (READLINE))\n(PRINT (QUOTE NEXT))\n' >reader.lsp
expect "closed standard input: READLINE meets the end, not the program's text" 0 \
  "$banner"$'\n""\nNEXT\n> ' "" sh -c "exec \"$binary\" reader.lsp <&-"

expect "a read error on standard input is reported, not taken for its end" 74 "$banner"$'\n> ' \
  "quorvin: read error on standard input: Is a directory" sh -c "exec \"$binary\" <."

((failures == 0)) || exit 1
