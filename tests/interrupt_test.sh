#!/usr/bin/env bash
# The interrupt key (SIGINT), delivered to a running interpreter:
#  - pressed while the top level waits for input, it is dropped: the next
#    expression is evaluated as if nothing had happened;
#  - pressed while a LOOP runs inside a LET and a lambda call, it stops the
#    loop with "User interrupt", the dialogue goes on, and every binding
#    made by the abandoned evaluation is undone;
#  - pressed while LOAD or OPEN waits for the other side of a FIFO, or while
#    LOAD reads a comment that never ends, it stops the wait;
#  - pressed again and again while a program catches every error with
#    ERRORSET, the third press since the prompt goes through every ERRORSET
#    to the top level, at the prompt and in a script alike;
#  - pressed while PRINT writes a very long list, it stops the printing:
#    what was written stays, in order, and the report follows it;
#  - pressed while an error's backtrace or its culprit line writes a very
#    long list, it stops that writing, and the report and the dialogue go
#    on.
#
#   interrupt_test.sh QUORVIN_BINARY
set -euo pipefail

binary="$(realpath "$1")"
work="$(mktemp -d)"
pid=
drainer=
writer=
cleanup() {
  if [[ -n "$pid" ]]; then kill -KILL "$pid" 2>/dev/null || true; fi
  if [[ -n "$drainer" ]]; then kill -KILL "$drainer" 2>/dev/null || true; fi
  if [[ -n "$writer" ]]; then kill -KILL "$writer" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkfifo input
"$binary" <input >output 2>errors &
pid=$!
exec 3>input  # the writing end; closing it ends the interpreter's input

fail() {
  echo "FAIL: $1"
  echo "--- standard output so far:"
  cat -A output
  echo "--- standard error:"
  cat errors
  exit 1
}

# Presses the interrupt key until `file` holds `count` reports of it.
pressUntil() {
  local count="$1" file="$2"
  for _ in $(seq 1 80); do
    sleep 0.2
    kill -INT "$pid" 2>/dev/null || true
    (( $(grep -c 'User interrupt' "$file" || true) >= count )) && return 0
  done
  fail "the interrupt key did not get through"
}

# Waits until the output ends with the given text (printf escapes allowed).
waitForEnding() {
  local want
  want="$(printf "$1"; printf x)"
  want="${want%x}"
  for _ in $(seq 1 400); do
    local have
    have="$(cat output; printf x)"
    have="${have%x}"
    [[ "$have" == *"$want" ]] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the interpreter ended early"
    sleep 0.05
  done
  fail "timed out waiting for output ending in '$1'"
}

banner=';;\n;; Quorvin Version: V1.4 \n;;\n;; A small Lisp interpreter with dynamic scope\n;;\n\n'
waitForEnding "$banner> "

# 1. An interrupt while the top level waits for input is dropped.
sleep 0.2
kill -INT "$pid"
sleep 0.2
kill -0 "$pid" 2>/dev/null || fail "SIGINT at the prompt ended the process"
echo '(SETQ X 1)' >&3
waitForEnding '> = 1\n> '

# 2. An interrupt stops a running LOOP; X was bound twice inside it. The
# key is pressed again until the loop has stopped, in case the first press
# came before the evaluation began (the top level drops it then).
echo '(LET ((X 2)) ((LAMBDA (X) (LOOP (SETQ X (+ X 1)))) 3))' >&3
stopped=
for _ in $(seq 1 40); do
  sleep 0.25
  kill -INT "$pid"
  if grep -q 'User interrupt' output; then stopped=yes; break; fi
  sleep 0.1
  if grep -q 'User interrupt' output; then stopped=yes; break; fi
done
[[ -n "$stopped" ]] || fail "the loop did not stop"
waitForEnding '\nError: User interrupt\n> '

# 3. The dialogue goes on, with the global binding back in force.
echo 'X' >&3
waitForEnding '= 1\n> '

# 3b. Loops inside lambda bodies that have run before (so that they may be
# prepared code) stop too: a LOOP of one constant, and a counting LOOP
# inside a LET whose test nests built-ins.
echo '(SETQ SPIN (QUOTE (LAMBDA (K) (IF (= K 0) (LOOP 1) (LET ((J K)) (LOOP (WHILE (NOT (< J (CAR (QUOTE (0)))))) (SETQ J (+ J 1))))))))' >&3
waitForEnding '= (LAMBDA (K) (IF (= K 0) (LOOP 1) (LET ((J K)) (LOOP (WHILE (NOT (< J (CAR (QUOTE (0)))))) (SETQ J (+ J 1))))))\n> '
for k in 0 1; do
  echo "(SPIN $k)" >&3
  pressUntil $((k + 2)) output
  waitForEnding '\nError: User interrupt\n> '
done

# 4. Waits in opening a FIFO and in reading one without end are heard too:
# LOAD of a FIFO nobody writes to, OPEN for writing of one nobody reads,
# and LOAD of a comment that never ends.
mkfifo silent endless
echo '(LOAD "silent")' >&3
pressUntil 4 output
waitForEnding '\nError: User interrupt\n> '
echo '(OPEN "silent" "w")' >&3
pressUntil 5 output
waitForEnding '\nError: User interrupt\n> '
(printf ';'; while printf 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx' 2>/dev/null; do :; done) >endless &
writer=$!
echo '(LOAD "endless")' >&3
pressUntil 6 output
waitForEnding '\nError: User interrupt\n> '
kill "$writer" 2>/dev/null || true
wait "$writer" 2>/dev/null || true
writer=

# 4b. A FIFO whose writer keeps it open and sends nothing more after its
# first form: LOAD evaluates that form, then waits in the read of the next,
# and the key ends the wait. The form's effect stays.
mkfifo quiet
(printf '(SETQ Q 7)\n'; exec sleep 600) >quiet &
writer=$!
echo '(LOAD "quiet")' >&3
pressUntil 7 output
waitForEnding '\nError: User interrupt\n> '
echo 'Q' >&3
waitForEnding '= 7\n> '
kill "$writer" 2>/dev/null || true
wait "$writer" 2>/dev/null || true
writer=

# 4c. READ and READLINE of the console in a running program wait with the
# key heard, standard input being a pipe that keeps silent; the next line
# is the top level's again. (The first READLINE takes the rest of its own
# line; the second waits.)
echo '(PROGN (READ) (QUOTE NOT-REACHED))' >&3
pressUntil 8 output
waitForEnding '\nError: User interrupt\n> '
echo '(PROGN (READLINE) (READLINE) (QUOTE NOT-REACHED))' >&3
pressUntil 9 output
waitForEnding '\nError: User interrupt\n> '

# 5. A program that catches every error still stops: the third interrupt
# reaches the top level through both ERRORSETs.
echo '(LOOP (ERRORSET (ERRORSET (LOOP (SETQ N 1)))))' >&3
pressUntil 10 output
waitForEnding '\nError: User interrupt\n> '
echo '(+ 2 3)' >&3
exec 3>&-

status=0
wait "$pid" || status=$?
pid=
[[ $status -eq 0 ]] || fail "exit status $status, expected 0"

interrupted='\nError: User interrupt\n> '
expected="$(printf "$banner"'> = 1\n> '"$interrupted"'= 1\n> = (LAMBDA (K) (IF (= K 0) (LOOP 1) (LET ((J K)) (LOOP (WHILE (NOT (< J (CAR (QUOTE (0)))))) (SETQ J (+ J 1))))))\n> '"$interrupted$interrupted$interrupted$interrupted$interrupted$interrupted"'= 7\n> '"$interrupted$interrupted$interrupted"'= 5\n> '; printf x)"
actual="$(cat output; printf x)"
[[ "$actual" == "$expected" ]] || fail "the dialogue differs from the expected one"
# The notes on standard error are the places of the LOADs of 4 and 4b: the
# endless comment on the first line, and the read of quiet stopped between
# forms on the second line, where it had got to.
[[ "$(cat errors)" == $'quorvin: endless:1: the form that failed begins here\nquorvin: quiet:2: the form that failed begins here' ]] ||
  fail "unexpected output on standard error"

# 6. In a script the interrupt that gets through ends the program as an
# escaped error does, with its place on standard error.
printf '(SETQ N 0)\n(LOOP (ERRORSET (LOOP (SETQ N (+ N 1)))))\n(PRINT (QUOTE NOT-REACHED))\n' >loop.lsp
: >output
: >errors
"$binary" --script loop.lsp <input >output 2>errors &
pid=$!
exec 3>input
pressUntil 1 errors
exec 3>&-
status=0
wait "$pid" || status=$?
pid=
[[ $status -eq 1 ]] || fail "the script ended with status $status, expected 1"
[[ "$(cat errors)" == "loop.lsp:2: Error: User interrupt" ]] || fail "the script's report differs"
[[ ! -s output ]] || fail "the script wrote to standard output"

# 7. A long PRINT: a list whose printed form is hundreds of megabytes (one
# list of a hundred numbers, doubled twenty times by sharing, so that it is
# made with few cells). Standard output is a pipe that is not read at first:
# once it is full the printer waits in the middle of the list, and the key
# is surely pressed while it prints. Then the pipe is drained.
mkfifo input2 printed
"$binary" <input2 >printed 2>errors &
pid=$!
exec 3>input2
exec 5<printed  # the reading end, not read yet
printf '%s\n' '(SETQ N 0)' '(SETQ A NIL)' \
  '(LOOP (UNTIL (= N 100)) (SETQ A (CONS N A)) (SETQ N (+ N 1)))' \
  '(SETQ N 0)' '(LOOP (UNTIL (= N 20)) (SETQ A (LIST A A)) (SETQ N (+ N 1)))' \
  "(PROGN (PRINT A) 'NOT-REACHED)" >&3
sleep 1
kill -0 "$pid" 2>/dev/null || fail "the interpreter ended early"
kill -INT "$pid"
cat <&5 >output 3>&- &
drainer=$!
exec 5<&-
waitForEnding '\nError: User interrupt\n> '
echo '(+ 2 3)' >&3
exec 3>&-
status=0
wait "$pid" || status=$?
pid=
wait "$drainer" || true
drainer=
[[ $status -eq 0 ]] || fail "exit status $status, expected 0 after the long print"
actual="$(cat output; printf x)"
actual="${actual%x}"
prefix="$(printf "$banner"'> = 0\n> = NIL\n> = T\n> = 0\n> = T\n> (((((((((((((((((((((99 98 97 ')"
[[ "$actual" == "$prefix"* ]] || fail "the long print does not begin as the list does"
ending=$'\nError: User interrupt\n> = 5\n> '
[[ "$actual" == *"$ending" ]] || fail "the long print is not followed by the report and the dialogue"
body="${actual#"$prefix"}"
body="${body%"$ending"}"
[[ "$body" =~ ^[0-9\ \(\)]*$ ]] || fail "the printed list holds something else than the list"
(( ${#body} < 10000000 )) || fail "the print did not stop (${#body} bytes)"
[[ ! -s errors ]] || fail "unexpected output on standard error"

# 8. A long backtrace: the same list in the frame of a CONS whose second
# argument fails, printed by (BACKTRACE 2) into a pipe not read at first.
# The key stops the printing of the frames, never their unwinding: the
# report ends there and the dialogue goes on.
mkfifo input3 printed3
"$binary" <input3 >printed3 2>errors &
pid=$!
exec 3>input3
exec 5<printed3
printf '%s\n' '(SETQ N 0)' '(SETQ A NIL)' \
  '(LOOP (UNTIL (= N 100)) (SETQ A (CONS N A)) (SETQ N (+ N 1)))' \
  '(SETQ N 0)' '(LOOP (UNTIL (= N 20)) (SETQ A (LIST A A)) (SETQ N (+ N 1)))' \
  '(BACKTRACE 2)' '(CONS A (CAR 1))' >&3
sleep 1
kill -0 "$pid" 2>/dev/null || fail "the interpreter ended early"
kill -INT "$pid"
cat <&5 >output 3>&- &
drainer=$!
exec 5<&-
waitForEnding '\n> '
echo '(+ 2 3)' >&3
exec 3>&-
status=0
wait "$pid" || status=$?
pid=
wait "$drainer" || true
drainer=
[[ $status -eq 0 ]] || fail "exit status $status, expected 0 after the long backtrace"
actual="$(cat output; printf x)"
actual="${actual%x}"
prefix="$(printf "$banner"'> = 0\n> = NIL\n> = T\n> = 0\n> = T\n> = 2\n> \nError: List argument expected\nBacktrace\nEval:  (CAR 1)\n  Arg:  1\nEval:  (CONS A (CAR 1))\n  Arg:  (((((((((((((((((((((99 98 97 ')"
[[ "$actual" == "$prefix"* ]] || fail "the long backtrace does not begin as the frames do"
ending=$'\n> = 5\n> '
[[ "$actual" == *"$ending" ]] || fail "the long backtrace is not followed by the dialogue"
body="${actual#"$prefix"}"
body="${body%"$ending"}"
[[ "$body" =~ ^[0-9\ \(\)]*$ ]] || fail "the backtrace holds something else than the list"
(( ${#body} < 10000000 )) || fail "the backtrace did not stop (${#body} bytes)"
[[ "$(cat errors)" == "quorvin: CAR given 1" ]] || fail "the culprit line differs"

# 9. A long culprit: the line that names what + was given, the list doubled
# 24 times (gigabytes of text, of which the line keeps a few dozen bytes).
# The key stops the writing of the line; the report and the dialogue go on.
rm -f output errors
"$binary" <input >output 2>errors &
pid=$!
exec 3>input
printf '%s\n' '(SETQ N 0)' '(SETQ A NIL)' \
  '(LOOP (UNTIL (= N 100)) (SETQ A (CONS N A)) (SETQ N (+ N 1)))' \
  '(SETQ N 0)' '(LOOP (UNTIL (= N 24)) (SETQ A (LIST A A)) (SETQ N (+ N 1)))' \
  '(+ A 1)' >&3
sleep 1
kill -0 "$pid" 2>/dev/null || fail "the interpreter ended early"
kill -INT "$pid"
waitForEnding '\nError: Numeric argument expected\n> '
echo '(+ 2 3)' >&3
exec 3>&-
status=0
wait "$pid" || status=$?
pid=
[[ $status -eq 0 ]] || fail "exit status $status, expected 0 after the long culprit"
actual="$(cat output; printf x)"
actual="${actual%x}"
expected="$(printf "$banner"'> = 0\n> = NIL\n> = T\n> = 0\n> = T\n> \nError: Numeric argument expected\n> = 5\n> '; printf x)"
[[ "$actual" == "${expected%x}" ]] || fail "the dialogue around the long culprit differs"
[[ "$(cat errors)" == "quorvin: + given (((((((((((((((((((((((((99 98 97 "* ]] || fail "the culprit line does not begin as the list does"
echo "PASS interrupt"
