#!/usr/bin/env python3
"""The console's line editor, driven through a pseudo-terminal.

    line_editor_test.py QUORVIN_BINARY LINE_EDITOR

LINE_EDITOR is the library the build found (readline, libedit or none). The
test starts the interpreter on a pseudo-terminal, types at it as a user
would (arrow keys, Tab, the interrupt key, the end-of-file key) and checks
what the screen shows, through a small model of the terminal's screen. It
fails, and never skips, when the build has no line editor.

Every case waits for the screen to show what it expects, with a time limit,
so a slow build (the collector stress build) only makes it slower.
"""

import errno
import fcntl
import os
import pty
import select
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time

ROWS, COLUMNS = 24, 80
WAIT = 20.0  # seconds for any one expected screen change

UP, DOWN, RIGHT, LEFT = "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D"
HOME_KEY, END_KEY = "\x01", "\x05"  # Ctrl-A, Ctrl-E
INTERRUPT, END_OF_FILE, KILL_LINE, BACKSPACE = "\x03", "\x04", "\x15", "\x7f"


class Failure(Exception):
    pass


class Screen:
    """A terminal screen: the subset of an ANSI terminal that line editors
    use (cursor motion, erasing, inserting and deleting characters), with
    the lines scrolled off the top kept."""

    def __init__(self, rows, columns):
        self.rows, self.columns = rows, columns
        self.cells = [[" "] * columns for _ in range(rows)]
        self.scrolled = []
        self.row = self.column = 0
        self.pending = b""

    def lines(self):
        """Every line ever shown, scrolled-off ones first, without trailing
        blanks; trailing empty lines dropped."""
        text = self.scrolled + ["".join(r).rstrip() for r in self.cells]
        while text and text[-1] == "":
            text.pop()
        return text

    def cursor_line(self):
        return "".join(self.cells[self.row]).rstrip()

    def _line_feed(self):
        if self.row == self.rows - 1:
            self.scrolled.append("".join(self.cells[0]).rstrip())
            self.cells = self.cells[1:] + [[" "] * self.columns]
        else:
            self.row += 1

    def _put(self, ch):
        if self.column >= self.columns:
            self.column = 0
            self._line_feed()
        self.cells[self.row][self.column] = ch
        self.column += 1

    def feed(self, data):
        data = self.pending + data
        self.pending = b""
        i = 0
        while i < len(data):
            b = data[i]
            if b == 0x1B:
                end = self._escape(data, i)
                if end is None:  # incomplete sequence: wait for the rest
                    self.pending = data[i:]
                    return
                i = end
                continue
            if b == 0x0D:
                self.column = 0
            elif b == 0x0A:
                self._line_feed()
            elif b == 0x08:
                self.column = max(0, min(self.column, self.columns) - 1)
            elif b == 0x09:
                self.column = min(self.columns - 1, (self.column // 8 + 1) * 8)
            elif b >= 0x20:
                self._put(chr(b) if b < 0x80 else "?")
            i += 1

    def _escape(self, data, i):
        if i + 1 >= len(data):
            return None
        kind = data[i + 1]
        if kind == ord("["):
            j = i + 2
            while j < len(data) and not 0x40 <= data[j] <= 0x7E:
                j += 1
            if j >= len(data):
                return None
            self._control(data[i + 2:j].decode("latin-1"), chr(data[j]))
            return j + 1
        if kind == ord("]"):  # operating-system command, up to BEL or ST
            j = i + 2
            while j < len(data) and data[j] != 0x07 and data[j:j + 2] != b"\x1b\\":
                j += 1
            if j >= len(data):
                return None
            return j + 1 if data[j] == 0x07 else j + 2
        if kind in b"()*+":  # character set selection
            return i + 3 if i + 2 < len(data) else None
        return i + 2  # ESC = , ESC > and the like

    def _control(self, parameters, final):
        private = parameters.startswith("?")
        numbers = [int(p) if p.isdigit() else 0 for p in parameters.lstrip("?").split(";")]
        n = numbers[0] or 1
        row = self.cells[self.row]
        if private or final in "hlmr":
            return
        if final == "A":
            self.row = max(0, self.row - n)
        elif final == "B":
            self.row = min(self.rows - 1, self.row + n)
        elif final == "C":
            self.column = min(self.columns - 1, self.column + n)
        elif final == "D":
            self.column = max(0, min(self.column, self.columns) - n)
        elif final == "G":
            self.column = min(self.columns - 1, n - 1)
        elif final in "Hf":
            column = numbers[1] if len(numbers) > 1 and numbers[1] else 1
            self.row = min(self.rows - 1, n - 1)
            self.column = min(self.columns - 1, column - 1)
        elif final == "K":
            c = min(self.column, self.columns)
            mode = numbers[0]
            start, end = (c, self.columns) if mode == 0 else (0, c + 1) if mode == 1 else (0, self.columns)
            for k in range(start, min(end, self.columns)):
                row[k] = " "
        elif final == "J":
            if numbers[0] == 2:
                self.cells = [[" "] * self.columns for _ in range(self.rows)]
            else:
                for k in range(min(self.column, self.columns), self.columns):
                    row[k] = " "
                for r in range(self.row + 1, self.rows):
                    self.cells[r] = [" "] * self.columns
        elif final == "P":
            c = min(self.column, self.columns)
            del row[c:c + n]
            row.extend([" "] * (self.columns - len(row)))
        elif final == "@":
            c = min(self.column, self.columns)
            row[c:c] = [" "] * n
            del row[self.columns:]
        elif final == "X":
            c = min(self.column, self.columns)
            for k in range(c, min(c + n, self.columns)):
                row[k] = " "


def sanitizer_settings():
    """The settings of a sanitizer build, passed on to the interpreter."""
    names = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")
    return {name: os.environ[name] for name in names if name in os.environ}


class Session:
    """One interpreter on a pseudo-terminal of its own, as the controlling
    terminal of a new session, so that the interrupt key reaches it."""

    def __init__(self, binary, home, cwd, ignore_hangup=False, lang="C"):
        self.screen = Screen(ROWS, COLUMNS)
        self.raw = b""
        env = {
            "HOME": home,
            "PATH": "/usr/bin:/bin",
            "TERM": "xterm",
            "INPUTRC": "/dev/null",
            "EDITRC": "/dev/null",
            "LANG": lang,
        }
        env.update(sanitizer_settings())
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.chdir(cwd)
                if ignore_hangup:
                    signal.signal(signal.SIGHUP, signal.SIG_IGN)
                os.execve(binary, [binary], env)
            finally:
                os._exit(127)
        self.pid, self.fd = pid, fd
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        self.status = None

    def pump(self, seconds):
        """Reads what the interpreter writes for up to `seconds`."""
        deadline = time.monotonic() + seconds
        while self.fd >= 0:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                return
            try:
                data = os.read(self.fd, 65536)
            except OSError as e:
                if e.errno == errno.EIO:  # the interpreter has ended
                    return
                raise
            if not data:
                return
            self.raw += data
            self.screen.feed(data)

    def type(self, keys, pause=0.05):
        os.write(self.fd, keys.encode("latin-1"))
        self.pump(pause)

    def wait_for(self, what, condition):
        deadline = time.monotonic() + WAIT
        while not condition():
            if time.monotonic() > deadline:
                raise Failure("timed out waiting for " + what)
            self.pump(0.05)

    def wait_for_line(self, text):
        self.wait_for("a line " + repr(text), lambda: text in self.screen.lines())

    def wait_for_prompt(self):
        """Waits until the cursor stands after a fresh prompt "> "."""
        self.wait_for(
            'a fresh prompt "> "',
            lambda: self.screen.cursor_line() == ">" and self.screen.column == 2,
        )

    def count(self, text):
        return self.screen.lines().count(text)

    def end(self):
        deadline = time.monotonic() + WAIT
        while self.status is None:
            self.pump(0.05)
            done, status = os.waitpid(self.pid, os.WNOHANG)
            if done == self.pid:
                self.status = status
            elif time.monotonic() > deadline:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
                raise Failure("the interpreter did not end")
        self.close()
        return os.waitstatus_to_exitcode(self.status)

    def end_by_signal(self):
        """Waits for the end; checks, before the terminal is closed, that its
        settings are line by line again."""
        _, self.status = os.waitpid(self.pid, 0)
        check(termios.tcgetattr(self.fd)[3] & termios.ICANON != 0,
              "the terminal's settings are put back when a signal ends the process")
        self.close()
        return os.waitstatus_to_exitcode(self.status)

    def close(self):
        """Closes the terminal's master side: the terminal hangs up."""
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1

    def kill(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
            self.status = 0


def check(condition, what):
    if not condition:
        raise Failure(what)


def enter(session, line, answer):
    """Types a line and Enter; waits for the answer line."""
    session.type(line + "\r")
    session.wait_for_line(answer)
    session.wait_for_prompt()


def dialogue(s, line, last):
    """Types a line at the prompt and waits for one more line `last` and the
    next prompt; returns the screen's lines from the typed one to there."""
    seen = s.count(last)
    s.type(line + "\r")
    s.wait_for("one more line " + repr(last), lambda: s.count(last) > seen)
    s.wait_for_prompt()
    lines = s.screen.lines()
    at = max(k for k, text in enumerate(lines) if text == "> " + line)
    return lines[at:-1]


def answer_and_error(s):
    return [dialogue(s, "(+ 1 2)", "= 3"), dialogue(s, "(CAR 1)", "Error: List argument expected")]


def shows_entry(s, entry):
    """True when the screen ends with `entry`, all its lines, after the prompt."""
    expected = ("> " + entry).split("\n")
    return s.screen.lines()[-len(expected):] == expected and s.screen.cursor_line() == expected[-1]


TYPED_ENTRY = "(LIST 'TYPED\n'LINES)"
PASTED_ENTRY = "(LIST 'PASTED\n'BLOCK\n'OF 'LINES)"
BRACKETED_PASTE = "\x1b[200~%s\x1b[201~"  # what a terminal sends for pasted text


def first_session(s, cwd):
    s.wait_for_prompt()
    check(s.screen.lines()[:5] == [";;", ";; Quorvin Version: V1.4", ";;",
                                   ";; A small Lisp interpreter with dynamic scope", ";;"],
          "the banner opens the screen")

    # Editing: arrow keys, Backspace, the start and end of the line.
    s.type("(LIST 1 3)" + LEFT + LEFT + "2 ")
    s.wait_for("arrow keys to move the cursor and text to be inserted",
               lambda: s.screen.cursor_line() == "> (LIST 1 2 3)")
    enter(s, "", "= (1 2 3)")
    s.type("2 22" + BACKSPACE + ")" + HOME_KEY + "(* " + END_KEY + " ")
    s.wait_for("Backspace, Ctrl-A and Ctrl-E to edit the line",
               lambda: s.screen.cursor_line() == "> (* 2 2)" and s.screen.column == 10)
    enter(s, "", "= 4")

    # An expression that spans lines: no prompt on its second line.
    s.type("(CONS 1\r")
    s.wait_for("the continuation line", lambda: s.screen.cursor_line() == "")
    enter(s, "2)", "= (1 . 2)")
    lines = s.screen.lines()
    at = lines.index("> (CONS 1")
    check(lines[at + 1:at + 3] == ["2)", "= (1 . 2)"], "the continuation line has no prompt")

    # After an error the rest of the typed line is discarded.
    s.type("(CAR 'A) (+ 100 200)\r")
    s.wait_for_line("Error: List argument expected")
    s.wait_for_prompt()
    s.pump(0.3)
    lines = s.screen.lines()
    at = lines.index("Error: List argument expected")
    check(lines[at + 1] == "quorvin: CAR given A", "the culprit line under the error report")
    check("= 300" not in s.screen.lines(), "the rest of the line is discarded after an error")

    # Tab completes symbol names from the oblist, built-ins and the user's.
    s.type("(STRL\t")
    s.wait_for("completion of STRL", lambda: s.screen.cursor_line() == "> (STRLEN")
    enter(s, '"abcd")', "= 4")
    enter(s, "(SETQ TRAVELLING-SALESMAN 42)", "= 42")
    s.type("travel\t")
    s.wait_for("completion in lower case",
               lambda: s.screen.cursor_line() == "> travelling-salesman")
    enter(s, "", "= 42")

    # History within the session.
    enter(s, "(SETQ ANSWER 6)", "= 6")
    enter(s, "(* ANSWER 7)", "= 42")
    before = s.count("= 42")
    s.type(UP)
    s.wait_for("the last line recalled", lambda: s.screen.cursor_line() == "> (* ANSWER 7)")
    s.type(UP + UP)
    s.wait_for("an older line recalled", lambda: s.screen.cursor_line() == "> travelling-salesman")
    s.type(DOWN + DOWN)
    s.wait_for("a newer line recalled", lambda: s.screen.cursor_line() == "> (* ANSWER 7)")
    s.type("\r")
    s.wait_for("the recalled line evaluated", lambda: s.count("= 42") == before + 1)
    s.wait_for_prompt()

    # The interrupt key during an evaluation stops it. (One pressed before
    # the evaluation begins is dropped, so it is pressed until it works.)
    s.type("(LOOP (SETQ ANSWER (+ ANSWER 1)))\r")
    s.wait_for("the loop to start", lambda: s.screen.cursor_line() == "")
    deadline = time.monotonic() + WAIT
    while "Error: User interrupt" not in s.screen.lines():
        check(time.monotonic() < deadline, "the interrupt key stops the loop")
        s.type(INTERRUPT, pause=0.5)
    s.wait_for_prompt()

    # The interrupt key while waiting at the prompt drops the typed line and
    # shows a fresh prompt; the next evaluation is not interrupted.
    interrupts = s.count("Error: User interrupt")
    s.type("(+ 1000 1")
    s.wait_for("the typed line", lambda: s.screen.cursor_line() == "> (+ 1000 1")
    s.type(INTERRUPT)
    s.wait_for("the line dropped", lambda: "> (+ 1000 1^C" in s.screen.lines())
    s.wait_for_prompt()
    enter(s, "(LENGTH '(A B C))", "= 3")
    check(s.count("Error: User interrupt") == interrupts, "an interrupt at the prompt is dropped")
    check("= 1001" not in s.screen.lines(), "the interrupted line is not evaluated")

    # On a continuation line the interrupt key abandons the expression.
    s.type("(CONS 5\r")
    s.wait_for("the continuation line", lambda: s.screen.cursor_line() == "")
    s.type("6")
    s.wait_for("the typed line", lambda: s.screen.cursor_line() == "6")
    s.type(INTERRUPT)
    s.wait_for("the expression abandoned",
               lambda: s.count("Error: User interrupt") == interrupts + 1)
    s.wait_for_prompt()
    check("= (5 . 6)" not in s.screen.lines(), "the abandoned expression is not evaluated")

    # READLINE at the console drops the rest of the typed line and reads the
    # next line, shown with no prompt; READ reads an object the same way.
    s.type("(READLINE) this text is dropped\r")
    s.wait_for("READLINE to wait", lambda: s.screen.cursor_line() == "")
    enter(s, "Hello, world", '= "Hello, world"')
    s.type("(READ)\r")
    s.wait_for("READ to wait", lambda: s.screen.cursor_line() == "")
    enter(s, "(A B)", "= (A B)")
    lines = s.screen.lines()
    at = lines.index('= "Hello, world"')
    check(lines[at - 2:at] == ["> (READLINE) this text is dropped", "Hello, world"],
          "READLINE reads the next line, shown with no prompt")
    check(lines[-4:-1] == ["> (READ)", "(A B)", "= (A B)"], "READ reads the next line, shown with no prompt")
    # Neither line went into the history: the last one is (READ).
    s.type(UP)
    s.wait_for("(READ) recalled", lambda: s.screen.cursor_line() == "> (READ)")
    s.type(UP)
    s.wait_for("(READLINE) recalled",
               lambda: s.screen.cursor_line() == "> (READLINE) this text is dropped")
    s.type(KILL_LINE)
    s.wait_for("the line killed", lambda: s.screen.cursor_line() == ">")

    # FLUSH drops the rest of the line, and what was typed ahead while the
    # program ran.
    enter(s, "(FLUSH) 7 8", "= NIL")
    s.pump(0.3)
    check("= 7" not in s.screen.lines(), "FLUSH drops the rest of the line")
    flushed = s.count("= NIL")
    s.type('(PROGN (LOOP (UNTIL (OPEN "go" "r"))) (FLUSH))\r')
    s.pump(0.3)
    s.type("(+ 5 5)\r")
    s.pump(0.3)
    open(os.path.join(cwd, "go"), "w").close()
    s.wait_for("FLUSH to answer", lambda: s.count("= NIL") == flushed + 1)
    s.wait_for_prompt()
    enter(s, "(+ 2 3)", "= 5")
    check("= 10" not in s.screen.lines(), "FLUSH drops the input typed ahead")

    # Output at a terminal appears line by line: a line that a running
    # program prints shows while it still runs (here it waits for a file),
    # and the rest of its output follows when it goes on.
    s.type('(PROGN (PRINT (QUOTE PROGRESS-1)) (PRINC "partial") (LOOP (UNTIL (OPEN "go2" "r"))) '
           '(PRINT (QUOTE DONE)))\r')
    s.wait_for_line("PROGRESS-1")
    check(s.screen.cursor_line() != ">", "the program is still running")
    open(os.path.join(cwd, "go2"), "w").close()
    s.wait_for_line("= DONE")
    s.wait_for_prompt()
    lines = s.screen.lines()
    at = lines.index("= DONE")
    check(lines[at - 2:at] == ["PROGRESS-1", "partialDONE"], "the program's output in order, line by line")

    # The end-of-file key at the prompt reads *EOF*, and the session goes on.
    # The editor may show the key, or end the line, before the answer.
    # Answers and error reports look the same before and after it.
    before = answer_and_error(s)
    check(before == [["> (+ 1 2)", "= 3"],
                     ["> (CAR 1)", "", "Error: List argument expected", "quorvin: CAR given 1"]],
          "an answer and an error report as the dialogue shows them: %r" % before)
    s.type(END_OF_FILE)
    answered = lambda: [k for k, line in enumerate(s.screen.lines()) if line.endswith("= *EOF*")]
    s.wait_for("the answer *EOF*", answered)
    s.wait_for_prompt()
    lines = s.screen.lines()
    at = answered()[-1]
    check(lines[at] in ("> = *EOF*", "> ^D= *EOF*") or (lines[at] == "= *EOF*" and lines[at - 1] == ">"),
          "the end-of-file key is answered at the prompt")
    check(lines[at + 1] == LEAVE_HINT, "the answer *EOF* gains the line that says how to leave")
    check(answer_and_error(s) == before, "after the end-of-file key the screen is laid out as before")
    # The hint is given once: the key's next answer stands alone.
    s.type(END_OF_FILE)
    s.wait_for("the second answer *EOF*", lambda: answered()[-1] > at)
    s.wait_for_prompt()
    check(s.count(LEAVE_HINT) == 1, "the hint how to leave is given once")
    # Inside READLINE the key ends the line read.
    s.type("(READLINE)\r")
    s.wait_for("READLINE to wait", lambda: s.screen.cursor_line() == "")
    empty = s.count('= ""')
    s.type(END_OF_FILE)
    s.wait_for("READLINE to answer", lambda: s.count('= ""') == empty + 1)
    s.wait_for_prompt()
    check(answer_and_error(s) == before,
          "after the end-of-file key in READLINE the screen is laid out as before")

    # An expression typed over several lines, and one pasted as a block, are
    # each recalled as one entry, all its lines.
    s.type("(LIST 'TYPED\r")
    s.wait_for("the continuation line", lambda: s.screen.cursor_line() == "")
    enter(s, "'LINES)", "= (TYPED LINES)")
    s.type(BRACKETED_PASTE % PASTED_ENTRY.replace("\n", "\r"))
    s.wait_for("the pasted block", lambda: shows_entry(s, PASTED_ENTRY))
    enter(s, "", "= (PASTED BLOCK OF LINES)")
    s.type(UP)
    s.wait_for("the pasted block recalled whole", lambda: shows_entry(s, PASTED_ENTRY))
    s.type(UP)
    s.wait_for("the typed lines recalled as one entry", lambda: shows_entry(s, TYPED_ENTRY))
    typed = s.count("= (TYPED LINES)")
    s.type("\r")
    s.wait_for("the recalled entry evaluated", lambda: s.count("= (TYPED LINES)") == typed + 1)
    s.wait_for_prompt()
    enter(s, "(+ 3 3)", "= 6")

    s.type("exit\r")
    check(s.end() == 0, "EXIT ends the session with status 0")


LEAVE_HINT = "quorvin: to leave, type EXIT (a symbol, without parentheses)"


def leaving_by_call(s):
    # A call of BYE, QUIT or EXIT is no function: the report, its culprit
    # and the hint how to leave, once; the end-of-file key then adds nothing.
    s.wait_for_prompt()
    shown = dialogue(s, "(BYE)", LEAVE_HINT)
    check(shown == ["> (BYE)", "", "Error: Illegal function", "quorvin: (BYE): BYE is undefined", LEAVE_HINT],
          "(BYE) gives the report, its culprit and the hint how to leave: %r" % shown)
    shown = dialogue(s, "(QUIT)", "quorvin: (QUIT): QUIT is undefined")
    check(shown == ["> (QUIT)", "", "Error: Illegal function", "quorvin: (QUIT): QUIT is undefined"],
          "the hint how to leave is given once: %r" % shown)
    s.type("EXIT\r")
    check(s.end() == 0, "EXIT ends the session with status 0")


def second_session(s):
    # Lines of the first session come back: the last was exit.
    s.wait_for_prompt()
    s.type(UP)
    s.wait_for("exit recalled", lambda: s.screen.cursor_line() == "> exit")
    s.type(UP)
    s.wait_for("(+ 3 3) recalled", lambda: s.screen.cursor_line() == "> (+ 3 3)")
    s.type(UP)
    s.wait_for("the typed lines recalled as one entry", lambda: shows_entry(s, TYPED_ENTRY))
    s.type(UP)
    s.wait_for("the pasted block recalled whole", lambda: shows_entry(s, PASTED_ENTRY))
    enter(s, "", "= (PASTED BLOCK OF LINES)")
    s.type(UP + UP + UP)
    s.wait_for("(+ 3 3) recalled", lambda: s.screen.cursor_line() == "> (+ 3 3)")
    enter(s, "", "= 6")
    s.type("EXIT\r")
    check(s.end() == 0, "EXIT ends the second session with status 0")


def hang_up(s):
    # A terminal that goes away, with the hang-up signal ignored, ends the
    # session as the end of redirected input does, instead of answering
    # *EOF* for ever.
    s.wait_for_prompt()
    s.close()
    check(s.end() == 0, "a session whose terminal hangs up ends with status 0")


def ended_by_signal(s):
    # A signal that ends the process while the editor has the terminal in
    # its own mode leaves the terminal's settings as they were before.
    s.wait_for_prompt()
    check(termios.tcgetattr(s.fd)[3] & termios.ICANON == 0, "the editor has the terminal in its own mode")
    os.kill(s.pid, signal.SIGTERM)
    check(s.end_by_signal() == -signal.SIGTERM, "the session ends by SIGTERM")


FILLER = 2500  # old lines put in front of the history file


def history_path(home):
    return os.path.join(home, ".quorvin_history")


def pad_history_file(home):
    """Puts many older lines in front of the first session's, as a long
    use would leave them; the next session cuts the file back."""
    path = history_path(home)
    check(os.path.exists(path), "the history file is created")
    mode = stat.S_IMODE(os.stat(path).st_mode)
    check(mode == 0o600, "the history file is created with mode 0600, not %o" % mode)
    with open(path, "r+", encoding="latin-1") as f:
        lines = f.read()
        f.seek(0)
        f.write("".join("(LIST %d)\n" % n for n in range(FILLER)) + lines)


def history_entries(path):
    """The entries of a history file: one a line, except that an entry of
    several lines is written as an empty line, each of its lines after one
    space, and an empty line."""
    with open(path, encoding="latin-1") as f:
        lines = f.read().split("\n")
    check(lines[-1] == "", "the history file ends with a line end")
    entries, block = [], None
    for line in lines[:-1]:
        if block is not None and line.startswith(" "):
            block.append(line[1:])
        elif block is not None:
            check(line == "" and block, "an entry of several lines ends with an empty line")
            entries.append("\n".join(block))
            block = None
        elif line == "":
            block = []
        else:
            entries.append(line)
    check(block is None, "the history file ends after a whole entry")
    return entries


def check_history_file(home):
    path = history_path(home)
    mode = stat.S_IMODE(os.stat(path).st_mode)
    check(mode == 0o600, "the history file keeps mode 0600, not %o" % mode)
    entries = history_entries(path)
    # Cut back to 1000 as the second session began, which added three.
    check(len(entries) == 1000 + 3,
          "the history file is cut back to its last 1000 entries (it has %d)" % len(entries))
    check("(LIST %d)" % (FILLER - 1) in entries and "(LIST 0)" not in entries,
          "the history file keeps its newest entries")
    for typed in ["(* ANSWER 7)", "(CONS 1\n2)", "(READLINE) this text is dropped", TYPED_ENTRY,
                  PASTED_ENTRY, "exit", "EXIT"]:
        check(typed in entries, "the history file holds the typed entry " + repr(typed))
    for read in ["Hello, world", "(A B)", "(+ 1000 1", "(+ 5 5)", "(CONS 1", "2)"]:
        check(read not in entries, "the history file does not hold " + repr(read))


# History files whose end was cut short (a full disk while an entry was
# appended, an editor), and the entry before the one typed next, as the
# file then reads.
CUT_SHORT_HISTORY = [
    ("(OLD)\n\n (+ 1\n", "(+ 1"),           # an entry of several lines left open
    ("(OLD)\n\n (+ 1", "(+ 1"),             # ... in the middle of its line
    ("(OLD)\n\n", "(OLD)"),                # only the empty line that opens one
    ("(OLD)\n\n (+ 1\n(LIST", "(LIST"),    # a plain line after it, cut short
    ("(OLD", "(OLD"),                       # a plain line cut short
]
CUT_SHORT_ENTRY = "(+ 10\n20)"


def after_cut_short_history(binary, home, cwd, text, before):
    """An entry typed after a history file that was cut short is recalled
    whole in the next session, after the entry the file held before it."""
    path = history_path(home)
    with open(path, "w", encoding="latin-1") as f:
        f.write(text)
    os.chmod(path, 0o600)
    s = Session(binary, home, cwd)
    try:
        s.wait_for_prompt()
        s.type("(+ 10\r")
        s.wait_for("the continuation line", lambda: s.screen.cursor_line() == "")
        enter(s, "20)", "= 30")
        s.type("exit\r")
        check(s.end() == 0, "EXIT ends the session with status 0")
    finally:
        s.kill()
    s = Session(binary, home, cwd)
    try:
        s.wait_for_prompt()
        s.type(UP)
        s.wait_for("exit recalled", lambda: s.screen.cursor_line() == "> exit")
        s.type(UP)
        s.wait_for("the entry of two lines recalled whole", lambda: shows_entry(s, CUT_SHORT_ENTRY))
        s.type(UP)
        s.wait_for("the entry before it recalled", lambda: shows_entry(s, before))
        s.type(KILL_LINE)
        s.wait_for("the line killed", lambda: s.screen.cursor_line() == ">")
        s.type("exit\r")
        check(s.end() == 0, "EXIT ends the session with status 0")
    except Failure as failure:
        raise Failure("after a history file holding %r: %s" % (text, failure))
    finally:
        s.kill()


def eight_bit_bytes(s):
    # A lone byte 0xC3 and a whole two-byte character reach the reader as
    # they were typed, in a multibyte locale too.
    s.wait_for_prompt()
    enter(s, '(CHARS "a\xc3b\xc3\xa9")', "= (97 195 98 195 169)")
    s.type("exit\r")
    check(s.end() == 0, "EXIT ends the session with status 0")


def unusable_history_file(s, path, before):
    """The history file is not used: nothing is recalled and nothing is
    written to what is at its place."""
    s.wait_for_prompt()
    s.type(UP, pause=0.5)
    check(s.screen.cursor_line() == ">", "nothing is recalled from the history file")
    enter(s, "(+ 1 2)", "= 3")
    s.type("exit\r")
    check(s.end() == 0, "EXIT ends the session with status 0")
    check(describe(path) == before, "what stands at the history file's place is left as it was")


def describe(path):
    """What stands at a path: its kind, owner and content."""
    link = os.lstat(path)
    if stat.S_ISLNK(link.st_mode):
        return ("link", link.st_uid, os.readlink(path), describe(os.path.realpath(path)))
    if stat.S_ISREG(link.st_mode):
        with open(path, "rb") as f:
            return ("file", f.read())
    return (stat.S_IFMT(link.st_mode),)


def linked_history_file(s, path, target):
    # A link of the user's own to the history file is followed, and stays a link.
    s.wait_for_prompt()
    s.type(UP)
    s.wait_for("the entry of the linked file recalled",
               lambda: s.screen.cursor_line() == "> (FROM THE LINK)")
    s.type(KILL_LINE)
    enter(s, "(+ 1 2)", "= 3")
    s.type("exit\r")
    check(s.end() == 0, "EXIT ends the session with status 0")
    with open(target) as f:
        check(f.read() == "(FROM THE LINK)\n(+ 1 2)\nexit\n", "the linked file gets the new entries")
    check(os.path.islink(path), "the link stays a link")


def redirected_output(binary, cwd):
    """Standard input a terminal, standard output a pipe: the editor is not
    used and the output is the plain dialogue."""
    master, slave = pty.openpty()
    try:
        process = subprocess.Popen([binary], stdin=slave, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, cwd=cwd,
                                   env=dict(HOME=cwd, TERM="xterm", **sanitizer_settings()))
        os.close(slave)
        slave = -1
        os.write(master, b"(+ 1 2)\rexit\r")
        output, _ = process.communicate(timeout=WAIT)
    finally:
        if slave >= 0:
            os.close(slave)
        os.close(master)
    banner = b";;\n;; Quorvin Version: V1.4 \n;;\n;; A small Lisp interpreter with dynamic scope\n;;\n\n"
    check(output == banner + b"> = 3\n> ",
          "with standard output redirected the output is the plain dialogue, not %r" % output)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    binary, editor = os.path.realpath(sys.argv[1]), sys.argv[2]
    if editor not in ("readline", "libedit"):
        print("FAIL: quorvin was built without a line editor (%s); install libreadline-dev "
              "(or libedit-dev) and configure again" % editor)
        return 1
    with tempfile.TemporaryDirectory() as work:
        home = os.path.join(work, "home")
        cwd = os.path.join(work, "cwd")
        os.mkdir(home)
        os.mkdir(cwd)
        step = "first session"
        session = None
        try:
            session = Session(binary, home, cwd)
            first_session(session, cwd)
            step = "second session"
            pad_history_file(home)
            session = Session(binary, home, cwd)
            second_session(session)
            step = "leaving by a call"
            leave_home = os.path.join(work, "leave-home")
            os.mkdir(leave_home)
            session = Session(binary, leave_home, cwd)
            leaving_by_call(session)
            step = "history file"
            session = None
            check_history_file(home)
            for lang in ("C.UTF-8", "C"):
                step = "eight-bit bytes in the locale " + lang
                session = Session(binary, home, cwd, lang=lang)
                eight_bit_bytes(session)
            for number, (text, before) in enumerate(CUT_SHORT_HISTORY):
                step = "a history file cut short: %r" % text
                cut_home = os.path.join(work, "cut-home-%d" % number)
                os.mkdir(cut_home)
                after_cut_short_history(binary, cut_home, cwd, text, before)
            step = "a FIFO as the history file"
            fifo_home = os.path.join(work, "fifo-home")
            os.mkdir(fifo_home)
            os.mkfifo(history_path(fifo_home))
            session = Session(binary, fifo_home, cwd)
            unusable_history_file(session, history_path(fifo_home), describe(history_path(fifo_home)))
            # A link to the history file: the user's own, and (when the test
            # may make one) another user's, which is not followed.
            owners = [os.geteuid()] + ([os.geteuid() + 4242] if os.geteuid() == 0 else [])
            if len(owners) == 1:
                print("another user's link to the history file: skipped (not run as root)")
            for owner in owners:
                step = "the history file through a link of uid %d" % owner
                link_home = os.path.join(work, "link-home-%d" % owner)
                os.mkdir(link_home)
                target = os.path.join(work, "linked-history-%d" % owner)
                with open(target, "w") as f:
                    f.write("(FROM THE LINK)\n")
                os.symlink(target, history_path(link_home))
                os.lchown(history_path(link_home), owner, owner)
                session = Session(binary, link_home, cwd)
                if owner == os.geteuid():
                    linked_history_file(session, history_path(link_home), target)
                else:
                    unusable_history_file(session, history_path(link_home),
                                          describe(history_path(link_home)))
            step = "hang-up"
            session = Session(binary, home, cwd, ignore_hangup=True)
            hang_up(session)
            step = "a signal that ends the process"
            session = Session(binary, home, cwd)
            ended_by_signal(session)
            step = "redirected output"
            session = None
            redirected_output(binary, cwd)
        except Failure as failure:
            print("FAIL (%s, %s): %s" % (editor, step, failure))
            if session is not None:
                session.pump(0.2)
                print("--- screen, scrolled-off lines included:")
                for line in session.screen.lines():
                    print("|" + line)
                print("--- cursor at row %d, column %d" % (session.screen.row, session.screen.column))
                print("--- last bytes written by the interpreter:")
                print(repr(session.raw[-1500:]))
            return 1
        finally:
            if session is not None:
                session.kill()
    print("PASS: line editing, history, completion, interrupts, READLINE, FLUSH and the "
          "end-of-file key at a terminal (%s)" % editor)
    return 0


if __name__ == "__main__":
    sys.exit(main())
