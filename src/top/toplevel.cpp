// The read-eval-print loop and the start-up file loader.
#include <cstdio>
#include <new>

#include "top/top.h"

namespace {
bool isExitSymbol(Cell c) {
  return isSymbol(c) && symbolNameLength(c) >= 4 && std::memcmp(symbolName(c), "EXIT", 4) == 0;
}

// Reads one expression from the console after the prompt "> ". The prompt
// is handed to the console, which writes it, or lets the line editor show
// it; the prompted read ends however the reader returns.
Cell readAtPrompt() {
  struct PromptedRead {
    PromptedRead() { beginConsolePrompt("> "); }
    ~PromptedRead() { endConsolePrompt(); }
    PromptedRead(const PromptedRead&) = delete;
    PromptedRead& operator=(const PromptedRead&) = delete;
  } prompted;
  return readCell(consoleInput);
}

// A foreign exception reaching a catcher is reported as fatal.
[[noreturn]] void reportForeignFailure(const char* what) {
  std::fflush(stdout);
  std::fprintf(stdout, "\nFatal: %s\n", what);
  exitInterpreter(255);
}
}  // namespace

void topLevel() {
  for (;;) {
    try {
      const Cell expression = readAtPrompt();
      if (expression == symEof && consoleInput.eof && !consoleInput.interactive) {
        exitInterpreter(0);
      }
      if (isExitSymbol(expression)) exitInterpreter(0);
      QUORVIN_CHECK(gcRootChain == nullptr);
      interruptFlag = 0;
      const Cell value = evalForm(expression);
      std::fputs("= ", stdout);
      pcell(value, stdout, false);
      std::fputs("\n", stdout);
    } catch (const Error& e) {
      restoreGcRootChain(nullptr);
      reportError(e.code, e.message);
    } catch (const std::bad_alloc&) {
      reportForeignFailure("Out of memory");
    }
  }
}

void loadFile(const char* name) {
  std::FILE* f = std::fopen(name, "r");
  if (f == nullptr) return;
  GcRoot* const savedChain = gcRootChain;
  try {
    evaluateFile(f, LoadMode::StartUp);
  } catch (const Error& e) {
    restoreGcRootChain(savedChain);
    reportError(e.code, e.message);
  } catch (const std::bad_alloc&) {
    reportForeignFailure("Out of memory");
  }
}
