#!/usr/bin/env bash
# Output whose reader has gone, where a transcript cannot set the scene:
#  - standard output on a pipe whose reader left ends the program by SIGPIPE
#    (status 141), as command-line filters end; when the parent ignored
#    SIGPIPE, the failed write ends it before its next step with status 74
#    and the reason on standard error, ERRORSET or not, at the prompt and in
#    a script;
#  - a FIFO opened by OPEN whose reader left does not end the session: the
#    failed writes are remembered and CLOSE answers NIL, also when SIGPIPE
#    is at its default; output left buffered for it when the session ends
#    does not change the exit status;
#  - mode x opens no FIFO, since it exists.
#
#   broken_output_test.sh QUORVIN_BINARY
set -euo pipefail

binary="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}

# piped NAME STATUS EXPECTED-STDERR SIGNAL-OPTION ARG...: the interpreter
# with its standard output on a pipe whose reader takes 100 bytes and
# leaves, the program on standard input (file `input`).
piped() {
  local name="$1" status="$2" err="$3" signal="$4"
  shift 4
  rm -f ran.txt
  local actual
  set +e
  timeout 20 env "$signal" "$binary" "$@" <input 2>stderr | head -c 100 >/dev/null
  actual=${PIPESTATUS[0]}
  set -e
  if [[ $actual -ne $status || "$(cat stderr)" != "$err" ]]; then
    fail "$name: status $actual (expected $status), standard error: $(cat stderr)"
  elif [[ -e ran.txt ]]; then
    fail "$name: the program went on after the failed write"
  else
    echo "PASS $name"
  fi
}

broken=$'quorvin: write error on standard output: Broken pipe'
printf '(ERRORSET (LOOP (PRINT 12345)))\n(CLOSE (OPEN "ran.txt" "w"))\n' >input
piped "a reader that leaves ends the dialogue by SIGPIPE" 141 "" --default-signal=PIPE
piped "with SIGPIPE ignored, the failed write ends the dialogue: status 74" 74 "$broken" \
  --ignore-signal=PIPE
cp input prog.lsp
: >input
piped "with SIGPIPE ignored, the failed write ends a script: status 74" 74 "$broken" \
  --ignore-signal=PIPE --script prog.lsp

# A FIFO whose only reader is a stream of the session itself, closed before
# the writes: every write then meets no reader.
mkfifo ff
cat >fifo.lsp <<'LISP'
(SETQ R (OPEN "ff" "r+"))
(SETQ W (OPEN "ff" "w"))
(CLOSE R)
(SETQ I 0)
(ERRORSET (LOOP (UNTIL (= I 20000)) (PRINT W I) (SETQ I (+ I 1))))
(PRINT (LIST 'CLOSE (CLOSE W)))
(SETQ R (OPEN "ff" "r+"))
(SETQ W (OPEN "ff" "w"))
(CLOSE R)
(PRINT W 'LEFT-BUFFERED)
(PRINT (OPEN "ff" "wx"))
(PRINT 'GOES-ON)
LISP
for signal in --default-signal=PIPE --ignore-signal=PIPE; do
  set +e
  timeout 20 env "$signal" "$binary" --script fifo.lsp >stdout 2>stderr
  actual=$?
  set -e
  expected=$'(CLOSE NIL)\nNIL\nGOES-ON'
  if [[ $actual -ne 0 || "$(cat stdout)" != "$expected" || -s stderr ]]; then
    fail "a FIFO whose reader left ($signal): status $actual, output: $(cat stdout) $(cat stderr)"
  else
    echo "PASS a FIFO whose reader left does not end the session ($signal)"
  fi
done

((failures == 0)) || exit 1
