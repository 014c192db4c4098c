// The file and console built-ins: OPEN, CLOSE, the four printing forms and
// the two number formats they print with, READ, READLINE and FLUSH.
//
// A File cell holds the number of its entry in the table of open files.
// CLOSE frees the entry; from then on openFileOf answers null for that cell
// and the built-ins here refuse it with error 9, so a closed stream is never
// touched again. A printing form's arguments may open and close files as
// they are evaluated, so an OpenFile pointer is looked up again after every
// evaluation instead of being kept.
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
// the console's output. Returns the last value printed, or NIL.
Cell printArgs(Cell forms, bool plain, bool newline) {
  GcRoot formsRoot(forms);
  Cell destination = NIL;  // the File written to; NIL for standard output
  GcRoot destinationRoot(destination);
  Cell result = NIL;

  // One write to the destination, whose stream is looked up again each time
  // since an argument form may have closed the file. Writing evaluates
  // nothing, so the stream stays put meanwhile. A failed write is recorded
  // on the file, so that CLOSE does not report success; on standard output
  // it may end the program.
  const auto write = [&destination](auto put) {
    if (destination == NIL) {
      put(consoleOutput);
      checkStandardOutput();
      return;
    }
    Stream& stream = openFileArgument(destination).stream;
    PipeSignalHeld held(stream);
    put(stream.file);
    noteWriteErrors(stream);
  };
  const auto printResult = [&result, plain](std::FILE* out) { pcell(result, out, plain); };

  if (isCons(forms)) {
    const Cell first = evalForm(car(forms));
    forms = cdr(forms);
    if (isFile(first)) {
      openFileArgument(first);
      destination = first;
    } else {
      result = first;
      write(printResult);
    }
  }
  while (isCons(forms)) {
    result = evalForm(car(forms));
    forms = cdr(forms);
    write(printResult);
  }
  if (forms != NIL) raiseError(errListExpected);
  if (newline) write([](std::FILE* out) { std::fputc('\n', out); });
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
  const char* path = confinedPath(stringText(args[0]));
  if (path == nullptr) return NIL;
  // openFile refuses every mode but the few letters OPEN accepts.
  std::FILE* file = openFile(path, stringText(args[1]));
  if (file == nullptr) return NIL;
  const std::uint32_t number = registerFile(file);
  if (number == 0) {
    std::fclose(file);
    return NIL;
  }
  return makeFile(number);
}

Cell subrClose(int, Cell* args) {
  if (args[0] == NIL) return NIL;
  const Cell file = fileArgument(args[0], errProgrammed);
  if (openFileOf(file) == nullptr) return NIL;  // closed already
  return truth(closeOpenFile(file));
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
  PipeSignalHeld held(stream);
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
