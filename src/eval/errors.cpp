// Errors: the table of messages, raising, the report at the top level, and
// the built-ins ERROR, ERRORSET and BACKTRACE.
#include <cstdio>
#include <cstdlib>

#include "eval/eval.h"
#include "io/io.h"

namespace {
// Turns error codes into C++ exceptions and, at the top level, into printed reports. Built-ins
// call raiseError, which throws an Error carrying a code and perhaps a text of its own; ERRORSET
// catches it and gives back the code, or it travels on to a catcher that calls reportError. The
// sign of the code decides the outcome: positive codes are reported and the session goes on, while
// zero and negative codes end the process through exitInterpreter.
struct MessageEntry {
  std::int32_t code;
  const char* text;
};

// Searched from the top by code, so gaps are allowed and the order is free, but a duplicate code
// would hide the later entry.
constexpr MessageEntry messages[] = {
    {-6, "Failed to allocate string heap"},
    {-5, "Corrupted lisp stack"},
    {-4, "Out of stack space"},
    {-3, "Out of heap space"},
    {-2, "Failed to allocate stack"},
    {-1, "Failed to allocate heap"},
    {1, "Programmed error"},
    {2, "Incorrect number of arguments to function"},
    {3, "List argument expected"},
    {4, "Numeric argument expected"},
    {5, "Integer argument expected"},
    {6, "Real argument expected"},
    {7, "Symbol argument expected"},
    {8, "String argument expected"},
    {9, "File argument expected"},
    {10, "Atomic argument expected"},
    {11, "Illegal function"},
    {12, "Illegal formal argument"},
    {13, "Cannot change value of special symbol"},
    {14, "Badly formed association list"},
    {15, "Badly formed property list"},
    {16, "Aborted null loop"},
    {17, "Out of string space"},
    {18, "Symbol name too long"},
    {19, "Too many arguments for stack frame"},
    {20, "Cannot interpret string as float"},
    {21, "Cannot interpret string as integer"},
    {22, "Symbol or numeric argument expected"},
    {23, "User interrupt"},
    {24, "Badly formed binding in LET"},
    {25, "Illegal ASCII value"},
    {26, "String too long"},
    {27, "Symbol, numeric or list argument expected"},
    {30, "Maths - domain error"},
    {31, "Maths - result singular"},
    {32, "Maths - result overflow"},
    {33, "Maths - result underflow"},
    {34, "Maths - result inaccurate"},
    {35, "Maths - invalid operation"},
    {40, "EOF after reading escape character"},
    {41, "EOF inside string"},
    {42, "Illegal character inside string"},
    {43, "Unexpected close parenthesis"},
    {44, "EOF inside list"},
    {45, "Missing close parenthesis"},
    {46, "List argument to patom"},
    {47, "Input token exceeds buffer size (241 characters)"},
    {48, "Illegal read macro"},
};
}  // namespace

// While false, a negative code ends the process where it is raised; when true it is thrown like
// the others, and ERRORSET passes it on.
bool fatalErrorsUnwind = false;

namespace {
[[noreturn]] void raise(Error&& error) {
  if (error.code < 0 && !fatalErrorsUnwind) {
    reportError(error.code, error.message);
    std::abort();  // reportError ends the process for fatal codes
  }
  throw std::move(error);
}
}  // namespace

// No text, rather than an empty one, makes reportError look the message up; an empty string would
// be printed as it is.
void raiseError(std::int32_t code) { raise(Error{code, std::nullopt}); }

void raiseError(std::int32_t code, std::string message) { raise(Error{code, std::move(message)}); }

std::string errorMessage(std::int32_t code) {
  for (const MessageEntry& m : messages) {
    if (m.code == code) return m.text;
  }
  if (code == 0) return {};
  // The longest result, for INT32_MIN, takes 13 + 11 characters and the terminator, 25 bytes.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "Error number %d", static_cast<int>(code));
  return buffer;
}

void exitInterpreter(int status) {
  std::fflush(stdout);
  releaseHeap();
  releaseLispStack();
  releaseStringHeap();
  std::exit(status);
}

void reportError(std::int32_t code, const std::optional<std::string>& message) {
  const std::string text = message ? *message : errorMessage(code);
  if (code > 0) {
    std::fputs("\nError: ", stdout);
    // Written by length, so a text with a zero byte inside is not cut short.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputs("\n", stdout);
    try {
      printBacktrace();
    } catch (const Error& e) {
      // Only a corrupted frame can fail here; it is fatal in its turn.
      reportError(e.code < 0 ? e.code : errCorruptedStack, e.message);
    }
    discardConsoleLine();
    return;
  }
  if (code < 0) {
    std::fputs("\nFatal: ", stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputs("\n", stdout);
  } else if (message) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputs("\n", stdout);
  }
  // The status says what the code says: minus the code, at most 255.
  const std::int64_t status = -static_cast<std::int64_t>(code);
  // Code -300 gives 255, and -4 gives 4; the 64-bit negation keeps INT32_MIN from overflowing.
  exitInterpreter(status > 255 ? 255 : static_cast<int>(status));
}

// (ERROR 5) raises code 5 with its table message, (ERROR "x" 3) code 3 with text x, and (ERROR NIL
// 3) code 3 with the table message. An integer is accepted first only when it stands alone.
Cell subrError(int count, Cell* args) {
  if (count < 1 || count > 2) raiseError(errArgumentCount);
  const Cell first = args[0];
  if (count == 1 && isInteger(first)) raiseError(integerValue(first));
  if (first != NIL && !isString(first)) raiseError(errStringExpected);
  std::optional<std::string> text;
  if (first != NIL) text = std::string(stringText(first));
  if (count == 2) {
    if (!isInteger(args[1])) raiseError(errIntegerExpected);
    raise(Error{integerValue(args[1]), std::move(text)});
  }
  raise(Error{errProgrammed, std::move(text)});
}

Cell fsubrErrorset(Cell args) {
  GcRoot* const savedChain = gcRootChain;
  Cell* const savedFrame = currentFrame;
  std::int32_t code;
  try {
    return evalList(args);
  } catch (const Error& e) {
    if (e.code < 0) throw;
    code = e.code;
  }
  // The throw left the frames of the failed evaluation on the Lisp stack. Popping them one by one,
  // rather than resetting the top, gives every symbol bound since its old value back.
  gcRootChain = savedChain;
  while (currentFrame != savedFrame) popFrame();
  return makeInteger(code);
}

Cell subrBacktrace(int count, Cell* args) {
  if (count != 1) raiseError(errArgumentCount);
  if (!isInteger(args[0])) raiseError(errIntegerExpected);
  // Prints nothing now; the count is kept for the next error report.
  backtraceCount = integerValue(args[0]);
  return args[0];
}
