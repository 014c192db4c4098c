// The read-eval-print loop, the start-up file loader and the notes on
// standard error that say what an error failed on and where in a loaded
// file it happened.

#include <cstdio>
#include <new>

#include "eval/compile.h"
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

// After the report on standard output, the place of an error that happened
// while a file was being loaded goes to standard error.
void noteSourcePlace(const std::string& file, std::int32_t line) {
  flushStandardOutput();
  std::fprintf(stderr, "quorvin: %s:%d: the form that failed begins here\n", file.c_str(),
               static_cast<int>(line));
}

// The report on standard output, then on standard error the culprit (read
// before the report pops the frames) and the place.
void noteCulprit(const std::string& culprit) {
  flushStandardOutput();
  std::fprintf(stderr, "quorvin: %s\n", culprit.c_str());
}

void reportCaught(const Error& e) {
  const std::string culprit = describeCulprit(e.code);
  const bool triedToLeave = triedToLeaveByCall(e.code);
  reportError(e.code, e.message);
  if (!culprit.empty()) noteCulprit(culprit);
  if (e.sourceLine != 0) noteSourcePlace(e.sourceFile, e.sourceLine);
  hintAfterAreaRanOut(e.code);
  if (triedToLeave) hintHowToLeave();
}

// The dialogue's fatal report: as always on standard output, and when a
// file was being loaded, the note on standard error after it.
void dialogueFatalReport(std::int32_t code, const std::string& text) {
  std::fputs("\nFatal: ", stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputs("\n", stdout);
  if (innermostLoad != nullptr && code == errOutOfMemory) {
    // Native memory is spent: the place is told without looking it up.
    noteSourcePlace(innermostLoad->name, innermostLoad->stream->formLine);
  } else if (innermostLoad != nullptr) {
    std::string file;
    std::int32_t line = 0;
    innermostLoadPlace(file, line);
    noteSourcePlace(file, line);
  }
  hintAfterAreaRanOut(code);
}

void reportSkipped(const char* name, const char* reason) {
  flushStandardOutput();
  std::fprintf(stderr, "quorvin: %s not loaded: %s\n", name, reason);
}

// The start-up file found in the current directory, or the line on standard
// error that says why it is not run.
std::FILE* openFoundStartUpFile(const char* name) {
  const char* reason = nullptr;
  std::FILE* file = openTrustedStartUpFile(name, reason);
  if (reason != nullptr) reportSkipped(name, reason);
  return file;
}
}  // namespace

void reportLibraryFileSkipped(const std::string& path, const char* reason) {
  reportSkipped(path.c_str(), reason);
}

void reportOutOfMemory() { reportFatalError(errOutOfMemory, std::nullopt); }

void topLevel() {
  fatalReportHook = dialogueFatalReport;
  libraryFileSkippedHook = reportLibraryFileSkipped;
  for (;;) {
    try {
      interruptsSincePrompt = 0;
      const Cell expression = readAtPrompt();
      if (expression == symEof && consoleInput.eof && !consoleInput.interactive) {
        exitInterpreter(0);
      }
      if (isExitSymbol(expression)) exitInterpreter(0);
      QUORVIN_CHECK(gcRootChain == nullptr);
      interruptFlag = 0;
      const Cell value = evalTopLevelForm(expression);
      std::fputs("= ", stdout);
      pcell(value, stdout, false);
      std::fputs("\n", stdout);
      checkStandardOutput();
      if (expression == symEof && consoleInput.eof) hintHowToLeave();
    } catch (const Error& e) {
      restoreGcRootChain(nullptr);
      reportCaught(e);
      checkStandardOutput();
    } catch (const std::bad_alloc&) {
      reportOutOfMemory();
    }
  }
}

void loadFile(const char* name, StartUpFile kind) {
  fatalReportHook = dialogueFatalReport;
  libraryFileSkippedHook = reportLibraryFileSkipped;
  // A missing or unreadable file, or a directory, is skipped. A file named
  // on the command line may be a FIFO or a device, read as it comes.
  std::FILE* f = kind == StartUpFile::FoundInDirectory ? openFoundStartUpFile(name) : openFile(name, "r");
  if (f == nullptr) return;
  GcRoot* const savedChain = gcRootChain;
  try {
    evaluateFile(f, name, LoadMode::StartUp);
  } catch (const Error& e) {
    restoreGcRootChain(savedChain);
    reportCaught(e);
    checkStandardOutput();
  } catch (const std::bad_alloc&) {
    reportOutOfMemory();
  }
}
