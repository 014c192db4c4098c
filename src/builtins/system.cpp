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
  return path == nullptr ? nullptr : openFile(path, "r");
}
}  // namespace

LoadPlace* innermostLoad = nullptr;

namespace {
// A first line that begins with "#!" names the interpreter to the shell;
// it is skipped (and counted), in every kind of load, so that a script can
// be loaded into a session to be tried. Anything else is left for the reader: the
// file's second byte goes back to the file, its first to the stream.
void skipInterpreterLine(Stream& stream) {
  std::FILE* file = stream.file;
  const int first = takeFileByte(file);
  if (first != '#') {
    if (first != EOF) std::ungetc(first, file);
    return;
  }
  const int second = takeFileByte(file);
  if (second == '!') {
    int c;
    do {
      c = takeFileByte(file);
    } while (c != '\n' && c != EOF);
    if (c == '\n') stream.line = 2;
    return;
  }
  if (second != EOF) std::ungetc(second, file);
  ungetByte(stream, first);
}
}  // namespace

void evaluateFile(std::FILE* file, const std::string& name, LoadMode mode) {
  LoadStream load(file);
  load.stream.placeFile = sourcePlaceFile(name);
  LoadPlace place{name, &load.stream, innermostLoad, lispStackTop};
  struct Entered {
    LoadPlace& place;
    explicit Entered(LoadPlace& p) : place(p) { innermostLoad = &p; }
    ~Entered() { innermostLoad = place.outer; }
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
  } entered(place);
  skipInterpreterLine(load.stream);
  try {
    while (!load.stream.eof) {
      const Cell expression = readCell(load.stream);
      if (mode == LoadMode::StartUp) interruptFlag = 0;
      const Cell value = evalForm(expression);
      if (mode == LoadMode::Echo) {
        pcell(value, consoleOutput, false);
        std::fputs("\n", consoleOutput);
        checkStandardOutput();
      }
    }
  } catch (Error& e) {
    // The innermost load it leaves says where it happened: the innermost
    // form read from a file that was being evaluated, else the line on
    // which its own form began.
    if (e.sourceLine == 0 && !innermostSourcePlace(place.stackAtStart, e.sourceFile, e.sourceLine)) {
      e.sourceFile = name;
      e.sourceLine = load.stream.formLine;
    }
    throw;
  }
}

void innermostLoadPlace(std::string& file, std::int32_t& line) {
  if (innermostLoad == nullptr) return;
  if (innermostSourcePlace(innermostLoad->stackAtStart, file, line)) return;
  file = innermostLoad->name;
  line = innermostLoad->stream->formLine;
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
  evaluateFile(f, name, echo ? LoadMode::Echo : LoadMode::Silent);
  return symT;
}

Cell subrCollect(int, Cell*) {
  collectGarbage();
  return NIL;
}
