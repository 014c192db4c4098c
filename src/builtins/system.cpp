// COLLECT, LOAD and the driver that reads and evaluates a file, and the
// library folders LOAD searches for a name not in the current directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "builtins/builtins.h"
#include "eval/compile.h"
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
void (*libraryFileSkippedHook)(const std::string& path, const char* reason) = nullptr;

namespace {
// The running executable's path, or empty when it cannot be told.
std::string executablePath() {
  std::string path(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(length));
  return path;
}

// True when nothing of that name is in the current directory: only then
// does LOAD look further, so that a name found here (even one that cannot
// be opened, such as a directory) loads, or fails, exactly as before.
bool absentHere(const std::string& name) {
  struct stat info {};
  return ::lstat(name.c_str(), &info) != 0 && errno == ENOENT;
}

// Opens `name` from the library folders, passing over files that may not
// be run; null when none has it.
std::FILE* openFromLibrary(const std::string& name, std::string& found) {
  for (const std::string& folder : libraryFolders()) {
    const std::string path = folder + "/" + name;
    const char* reason = nullptr;
    std::FILE* f = openTrustedStartUpFile(path.c_str(), reason);
    if (f != nullptr) {
      found = path;
      return f;
    }
    if (reason != nullptr && libraryFileSkippedHook != nullptr) libraryFileSkippedHook(path, reason);
  }
  return nullptr;
}
}  // namespace

std::vector<std::string> libraryFolders() {
  std::vector<std::string> folders;
  if (const char* list = std::getenv("QUORVIN_PATH")) {
    std::string rest = list;
    for (;;) {
      const std::size_t colon = rest.find(':');
      const std::string folder = rest.substr(0, colon);
      if (!folder.empty()) folders.push_back(folder);
      if (colon == std::string::npos) break;
      rest.erase(0, colon + 1);
    }
  }
  const std::string executable = executablePath();
#ifdef QUORVIN_BUILD_EXECUTABLE
  // Straight after the build, before anything is installed, the build
  // tree's executable takes the library from the source tree.
  char* built = ::realpath(QUORVIN_BUILD_EXECUTABLE, nullptr);  // the build tree's, links resolved
  const bool inBuildTree = built != nullptr && executable == built;
  std::free(built);
  if (inBuildTree) {
    folders.emplace_back(QUORVIN_SOURCE_LIBRARY);
    return folders;
  }
#endif
#ifdef QUORVIN_LIBRARY_FROM_BINARY
  // Installed: the library lies where it was installed beside the binary,
  // wherever the installed tree was put.
  const std::size_t slash = executable.rfind('/');
  if (slash != std::string::npos) {
    const std::filesystem::path beside = executable.substr(0, slash + 1) + QUORVIN_LIBRARY_FROM_BINARY;
    folders.push_back(beside.lexically_normal().string());
  }
#endif
#ifdef QUORVIN_INSTALLED_LIBRARY
  // A program that embeds the interpreter is no guide: the folder the
  // build was configured to install into, unless that was the last one.
  if (folders.empty() || folders.back() != QUORVIN_INSTALLED_LIBRARY) {
    folders.emplace_back(QUORVIN_INSTALLED_LIBRARY);
  }
#endif
  return folders;
}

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
      const Cell value = evalTopLevelForm(expression);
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
  std::vector<std::string> spellings;
  if (isSymbol(args[0])) {
    name.assign(symbolName(args[0]), symbolNameLength(args[0]));
    spellings.push_back(name);
    f = openForLoading(name);
    if (f == nullptr) {
      // Names read as symbols are upper case; on a case-sensitive file
      // system the file is often named in lower case.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name != spellings.front()) spellings.push_back(name);
      f = openForLoading(name);
    }
  } else if (isString(args[0])) {
    name = stringText(args[0]);
    spellings.push_back(name);
    f = openForLoading(name);
  } else {
    raiseError(errStringExpected);
  }
  // A name without a slash that is nowhere here, under either spelling, is
  // looked for in the library folders, except in the sandbox.
  if (f == nullptr && sandboxDirectory.empty() && !name.empty() && name.find('/') == std::string::npos) {
    bool absent = true;
    for (const std::string& spelling : spellings) absent = absent && absentHere(spelling);
    for (std::size_t i = 0; absent && f == nullptr && i < spellings.size(); ++i) {
      f = openFromLibrary(spellings[i], name);
    }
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
