// Script mode: one program run from its file to its end, with no banner,
// prompts or answers, errors on standard error with their place, culprit
// and traceback, and the arguments after the file's name in *ARGS*.

#include <cerrno>
#include <cstdio>
#include <new>

#include "top/top.h"

namespace {
const char* scriptName = "";

void writeText(std::FILE* out, const std::string& text) { std::fwrite(text.data(), 1, text.size(), out); }

// "FILE:LINE: " for the innermost file being loaded, "FILE: " before the
// script has begun.
void writePlace(const std::string& file, std::int32_t line) {
  if (line != 0) {
    std::fprintf(stderr, "%s:%d: ", file.c_str(), static_cast<int>(line));
  } else {
    std::fprintf(stderr, "%s: ", file.c_str());
  }
}

// Set while a fatal report is written: a failure inside it (the native
// stack, nearly full after -4) ends the process without a second report.
bool reportingFatal = false;

void scriptFatalReport(std::int32_t code, const std::string& text) {
  if (reportingFatal) return;
  reportingFatal = true;
  if (code == errOutOfMemory) {
    // Native memory is spent: the place is told without looking it up.
    if (innermostLoad != nullptr) {
      writePlace(innermostLoad->name, innermostLoad->stream->formLine);
    } else {
      writePlace(scriptName, 0);
    }
    std::fputs("Fatal: ", stderr);
    writeText(stderr, text);
    std::fputs("\n", stderr);
    return;
  }
  std::string file = scriptName;
  std::int32_t line = 0;
  innermostLoadPlace(file, line);
  writePlace(file, line);
  std::fputs("Fatal: ", stderr);
  writeText(stderr, text);
  std::fputs("\n", stderr);
  writeText(stderr, describeTraceback());
  hintAfterAreaRanOut(code);
}

// The error that ended the script: its report, then the backtrace when
// BACKTRACE asked for one, all on standard error.
[[noreturn]] void endWithError(const Error& e) {
  flushStandardOutput();
  // The text is not copied: it may be as large as the string heap.
  const std::string fallback = e.message ? std::string() : errorMessage(e.code);
  const std::string& text = e.message ? *e.message : fallback;
  if (e.code == errExit) {
    if (e.message) {
      writeText(stderr, text);
      std::fputs("\n", stderr);
    }
    exitInterpreter(0);
  }
  writePlace(e.sourceLine != 0 ? e.sourceFile : std::string(scriptName), e.sourceLine);
  std::fputs("Error: ", stderr);
  writeText(stderr, text);
  std::fputs("\n", stderr);
  const std::string culprit = describeCulprit(e.code);
  if (!culprit.empty()) std::fprintf(stderr, "quorvin: %s\n", culprit.c_str());
  // Read before the backtrace pops the frames.
  const std::string traceback = describeTraceback();
  try {
    printBacktrace(stderr);
  } catch (const Error& failure) {
    reportFatalError(failure.code < 0 ? failure.code : errCorruptedStack, failure.message);
  }
  writeText(stderr, traceback);
  hintAfterAreaRanOut(e.code);
  exitInterpreter(1);
}

// *ARGS*: the arguments after the script's name, as a list of strings;
// *SCRIPT*: the script's path as it was given, so that the program can
// load a file beside it from any current directory.
void bindArguments(const char* file, int count, char** arguments) {
  Cell path = makeStringFrom(file, std::strlen(file));
  GcRoot pathRoot(path);
  const Cell script = findOrIntern("*SCRIPT*", 8);
  setSymbolValue(script, path);
  Cell list = NIL;
  GcRoot listRoot(list);
  for (int i = count; i-- > 0;) {
    const Cell text = makeStringFrom(arguments[i], std::strlen(arguments[i]));
    list = makeCons(text, list);
  }
  const Cell symbol = findOrIntern("*ARGS*", 6);
  setSymbolValue(symbol, list);
}
}  // namespace

void runScript(const char* file, int argumentCount, char** arguments) {
  scriptName = file;
  fatalReportHook = scriptFatalReport;
  libraryFileSkippedHook = reportLibraryFileSkipped;
  std::FILE* f = openFile(file, "r");
  if (f == nullptr) {
    std::fprintf(stderr, "quorvin: cannot open %s: %s\n", file, std::strerror(errno));
    exitInterpreter(noInputStatus);
  }
  try {
    startInterpreter(lispStackSize, cellHeapSize, stringHeapSize);
    initConsole();
    installInterruptHandler();
    bindArguments(file, argumentCount, arguments);
    evaluateFile(f, file, LoadMode::Script);
  } catch (const Error& e) {
    restoreGcRootChain(nullptr);
    endWithError(e);
  } catch (const std::bad_alloc&) {
    reportOutOfMemory();
  }
  exitInterpreter(0);
}
