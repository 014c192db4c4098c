// The read-eval-print loop, the start-up file loader and LOAD.
#include <cctype>
#include <cstdio>
#include <new>
#include <string>

#include "eval/eval.h"
#include "io/io.h"
#include "io/sandbox.h"

namespace {
bool isExitSymbol(Cell c) {
  return isSymbol(c) && symbolNameLength(c) >= 4 && std::memcmp(symbolName(c), "EXIT", 4) == 0;
}

// Owns a stream opened for loading; closes it however the load ends.
struct LoadStream {
  Stream stream;
  explicit LoadStream(std::FILE* f) { stream.file = f; }
  ~LoadStream() {
    if (stream.file != nullptr) std::fclose(stream.file);
  }
  LoadStream(const LoadStream&) = delete;
  LoadStream& operator=(const LoadStream&) = delete;
};

// Opens a file for LOAD; a name that the sandbox refuses cannot be opened.
std::FILE* openForLoading(const std::string& name) {
  const char* path = confinedPath(name.c_str());
  return path == nullptr ? nullptr : std::fopen(path, "r");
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
      gcRootChain = nullptr;
      interruptFlag = 0;
      const Cell value = evalForm(expression);
      std::fputs("= ", stdout);
      pcell(value, stdout, false);
      std::fputs("\n", stdout);
    } catch (const Error& e) {
      reportError(e.code, e.message);
    } catch (const std::bad_alloc&) {
      reportForeignFailure("Out of memory");
    }
  }
}

void loadFile(const char* name) {
  std::FILE* f = std::fopen(name, "r");
  if (f == nullptr) return;
  try {
    LoadStream load(f);
    while (!load.stream.eof) {
      const Cell expression = readCell(load.stream);
      interruptFlag = 0;
      evalForm(expression);
    }
  } catch (const Error& e) {
    reportError(e.code, e.message);
  } catch (const std::bad_alloc&) {
    reportForeignFailure("Out of memory");
  }
}

Cell subrLoad(int count, Cell* args) {
  if (count < 1 || count > 2) raiseError(errArgumentCount);
  std::string name;
  std::FILE* f = nullptr;
  if (isSymbol(args[0])) {
    name.assign(symbolName(args[0]), symbolNameLength(args[0]));
    f = openForLoading(name);
    if (f == nullptr) {
      // Names read as symbols are upper case; on a case-sensitive file
      // system the file is often named in lower case.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      f = openForLoading(name);
    }
  } else if (isString(args[0])) {
    name = stringText(args[0]);
    f = openForLoading(name);
  } else {
    raiseError(errStringExpected);
  }
  if (f == nullptr) return NIL;

  bool echo = false;
  if (count == 2) {
    const Cell flag = args[1];
    if (isSymbol(flag)) {
      echo = symbolValue(flag) != NIL;
    } else if (isInteger(flag)) {
      echo = integerValue(flag) != 0;
    } else {
      echo = flag != NIL;
    }
  }

  LoadStream load(f);
  while (!load.stream.eof) {
    const Cell expression = readCell(load.stream);
    const Cell value = evalForm(expression);
    if (echo) {
      pcell(value, stdout, false);
      std::fputs("\n", stdout);
    }
  }
  return symT;
}
