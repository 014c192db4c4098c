// The file and console built-ins: OPEN, CLOSE, the four printing forms and
// the two number formats they print with, READ, READLINE and FLUSH.
//
// A File cell holds an index into the table of open files. CLOSE marks the
// entry closed; from then on openFileOf answers null for that cell and the
// built-ins here refuse it with error 9, so a closed stream is never touched
// again. The table may grow while a printing form evaluates its arguments
// (an OPEN among them), so an OpenFile pointer is looked up again after
// every evaluation instead of being kept.
#include <cstdio>
#include <cstring>

#include "builtins/builtins.h"
#include "io/sandbox.h"

namespace {
// The open file of a File argument; error 9 once it has been closed.
OpenFile& openFileArgument(Cell file) {
  OpenFile* open = openFileOf(file);
  if (open == nullptr) raiseError(errFileExpected);
  return *open;
}

// Records a failed write, so that CLOSE does not report success.
void noteWriteErrors(Stream& stream) {
  if (std::ferror(stream.file) != 0) stream.writeFailed = true;
}

// The common body of PRIN, PRINC, PRINT and PRINTC: evaluates the forms in
// order and prints each value as it comes. When the first value is
// a File, the other values go to its stream; otherwise every value goes to
// standard output. Returns the last value printed, or NIL.
Cell printArgs(Cell forms, bool plain, bool newline) {
  GcRoot formsRoot(forms);
  Cell destination = NIL;  // the File written to; NIL for standard output
  GcRoot destinationRoot(destination);
  Cell result = NIL;

  // The stream to write to, checked again before each write since an
  // argument form may have closed the file.
  auto output = [&destination]() -> std::FILE* {
    return destination == NIL ? stdout : openFileArgument(destination).stream.file;
  };
  auto written = [&destination]() {
    if (destination != NIL) noteWriteErrors(openFileArgument(destination).stream);
  };

  if (isCons(forms)) {
    const Cell first = evalForm(car(forms));
    forms = cdr(forms);
    if (isFile(first)) {
      openFileArgument(first);
      destination = first;
    } else {
      result = first;
      pcell(result, stdout, plain);
    }
  }
  while (isCons(forms)) {
    result = evalForm(car(forms));
    forms = cdr(forms);
    pcell(result, output(), plain);
    written();
  }
  if (forms != NIL) raiseError(errListExpected);
  if (newline) {
    std::fputc('\n', output());
    written();
  }
  return result;
}

// Reads one line into a new String. A line ends at a line feed, a carriage
// return, a carriage return followed by a line feed, a zero byte or the end
// of input; the terminator is consumed and not stored.
Cell readLine(Stream& stream) {
  // At a terminal the rest of the line that held the call is still
  // buffered; drop it so that the call reads the next line typed.
  const bool terminal = stream.console && stream.interactive;
  if (terminal) discardConsoleInput();

  Cell line = makeString(0);
  GcRoot lineRoot(line);
  for (;;) {
    int c = getByte(stream);
    if (c == '\r') {
      // A line feed after the carriage return belongs to the same line end.
      // At a terminal the next READLINE discards it anyway, and looking
      // ahead there would wait for another line to be typed.
      if (!terminal) {
        const int next = getByte(stream);
        if (next != '\n' && next != endOfInput) ungetByte(stream, next);
      }
      c = 0;
    } else if (c == '\n' || c == endOfInput) {
      c = 0;
    }
    appendStringByte(line, static_cast<std::uint8_t>(c));
    if (c == 0) return line;
  }
}
}  // namespace

Cell subrOpen(int, Cell* args) {
  stringArgument(args[0], errProgrammed);
  stringArgument(args[1], errProgrammed);
  // A mode that asks for a character-set conversion (",ccs=") makes a wide
  // stream, which the byte reading and writing of files must not touch: it
  // is refused like any mode the library rejects.
  if (std::strstr(stringText(args[1]), "ccs=") != nullptr) return NIL;
  const char* path = confinedPath(stringText(args[0]));
  if (path == nullptr) return NIL;
  std::FILE* file = openFile(path, stringText(args[1]));
  if (file == nullptr) return NIL;
  return makeFile(registerFile(file));
}

Cell subrClose(int, Cell* args) {
  if (args[0] == NIL) return NIL;
  OpenFile* open = openFileOf(fileArgument(args[0], errProgrammed));
  if (open == nullptr) return NIL;  // closed already
  std::FILE* file = open->stream.file;
  const bool failedBefore = open->stream.writeFailed || std::ferror(file) != 0;
  const bool closeFailed = std::fclose(file) != 0;
  open->closed = true;
  open->stream.file = nullptr;
  return failedBefore || closeFailed ? NIL : symT;
}

Cell fsubrPrin(Cell args) { return printArgs(args, false, false); }
Cell fsubrPrinc(Cell args) { return printArgs(args, true, false); }
Cell fsubrPrint(Cell args) { return printArgs(args, false, true); }
Cell fsubrPrintc(Cell args) { return printArgs(args, true, true); }

Cell subrRead(int count, Cell* args) {
  if (count == 0) return readCell(consoleInput);
  return readCell(openFileArgument(fileArgument(args[0], errProgrammed)).stream);
}

// READLINE and FLUSH check their own count: more than one argument is
// error 9, as a wrong argument is.
Cell subrReadline(int count, Cell* args) {
  if (count == 0) return readLine(consoleInput);
  requireCount(count, 1, 1, errFileExpected);
  return readLine(openFileArgument(fileArgument(args[0])).stream);
}

Cell subrFlush(int count, Cell* args) {
  if (count == 0) {
    if (consoleInput.interactive) discardConsoleInput();
    return NIL;
  }
  requireCount(count, 1, 1, errFileExpected);
  Stream& stream = openFileArgument(fileArgument(args[0])).stream;
  if (std::fflush(stream.file) != 0) stream.writeFailed = true;
  noteWriteErrors(stream);
  return NIL;
}

// The argument is the format without its leading "%"; the printer keeps its
// first 8 (integers) or 9 (reals) characters. A format that could read
// anything but the one value is refused with error 1 and the old one kept.
Cell subrIntegerFormat(int, Cell* args) {
  if (!setIntegerFormat(stringText(stringArgument(args[0])))) raiseError(errProgrammed);
  return args[0];
}

Cell subrFloatFormat(int, Cell* args) {
  if (!setFloatFormat(stringText(stringArgument(args[0])))) raiseError(errProgrammed);
  return args[0];
}
