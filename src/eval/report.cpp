// The report of an error that reached a catcher of the top layer, and the
// built-ins ERROR, ERRORSET and BACKTRACE.
#include <cstdio>

#include "eval/eval.h"

int interruptsSincePrompt = 0;

void reportError(std::int32_t code, const std::optional<std::string>& message) {
  // The text is not copied: it may be as large as the string heap.
  const std::string fallback = message ? std::string() : errorMessage(code);
  const std::string& text = message ? *message : fallback;
  if (code > 0) {
    std::fputs("\nError: ", stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputs("\n", stdout);
    try {
      printBacktrace(stdout);
    } catch (const Error& e) {
      // Only a corrupted frame can fail here; it is fatal in its turn.
      reportError(e.code < 0 ? e.code : errCorruptedStack, e.message);
    }
    discardConsoleLine();
    return;
  }
  if (code < 0) reportFatalError(code, message);
  // Code 0 ends the program; its text, if it has one, is written first.
  if (message) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputs("\n", stdout);
  }
  exitInterpreter(0);
}

Cell subrError(int count, Cell* args) {
  const Cell first = args[0];
  if (count == 1 && isInteger(first)) raiseError(integerValue(first));
  if (first != NIL && !isString(first)) raiseError(errStringExpected);
  std::optional<std::string> text;
  if (first != NIL) text = std::string(stringText(first));
  if (count == 2) {
    if (!isInteger(args[1])) raiseError(errIntegerExpected);
    raiseError(Error{integerValue(args[1]), std::move(text)});
  }
  raiseError(Error{errProgrammed, std::move(text)});
}

Cell fsubrErrorset(Cell args) {
  GcRoot* const savedChain = gcRootChain;
  Cell* const savedFrame = currentFrame;
  std::int32_t code;
  try {
    return evalList(args);
  } catch (const Error& e) {
    if (e.code < 0) throw;
    if (e.code == errInterrupt && ++interruptsSincePrompt >= interruptsThroughErrorset) throw;
    code = e.code;
  }
  restoreGcRootChain(savedChain);
  while (currentFrame != savedFrame) popFrame();
  return makeInteger(code);
}

Cell subrBacktrace(int, Cell* args) {
  if (!isInteger(args[0])) raiseError(errIntegerExpected);
  backtraceCount = integerValue(args[0]);
  return args[0];
}
