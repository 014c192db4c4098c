// COLLECT, LOAD and the driver that reads and evaluates a file.
#include <cctype>
#include <cstdio>
#include <string>

#include "builtins/builtins.h"
#include "io/sandbox.h"

namespace {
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
}  // namespace

void evaluateFile(std::FILE* file, LoadMode mode) {
  LoadStream load(file);
  while (!load.stream.eof) {
    const Cell expression = readCell(load.stream);
    if (mode == LoadMode::StartUp) interruptFlag = 0;
    const Cell value = evalForm(expression);
    if (mode == LoadMode::Echo) {
      pcell(value, stdout, false);
      std::fputs("\n", stdout);
    }
  }
}

Cell subrLoad(int count, Cell* args) {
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
  evaluateFile(f, echo ? LoadMode::Echo : LoadMode::Silent);
  return symT;
}

Cell subrCollect(int, Cell*) {
  collectGarbage();
  return NIL;
}
