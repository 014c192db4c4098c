// The quorvin executable's entries (console.h): the start-up of the
// dialogue and of script mode on the top layer, with the sizes main gives.
#include "api/console.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "top/top.h"

namespace {
std::size_t consoleMemoryLimit = 0;  // 0: the default

// Looked up at each call, not stored: a limit set between consoleLispStackCeiling and prepare
// would leave the native stack sized for a different ceiling than the areas grow to.
std::size_t memoryLimit() { return consoleMemoryLimit != 0 ? consoleMemoryLimit : defaultMemoryLimit(); }

// The sizes of the options (0: the default) and the thread's stack limit,
// then main's functions for the interrupt key and the terminal.
void prepare(const quorvin_options& options, const ConsoleProcess& process, const char* stackLow) {
  // A zero option leaves the global at the value it already has. These globals must be set before
  // startInterpreter, which is passed them as arguments.
  if (options.heap_bytes != 0) cellHeapSize = options.heap_bytes;
  if (options.stack_bytes != 0) lispStackSize = options.stack_bytes;
  if (options.string_bytes != 0) stringHeapSize = options.string_bytes;
  setAreaGrowth(options.grow != 0, memoryLimit());
  nativeStackLimit = stackLow + (std::size_t{1} << 20);
  interruptKeyHook = process.interruptKey;
  lineEditorProcessHook = process.terminalTaken;
  terminalGoneHook = process.terminalGone;
}
}  // namespace

void runConsoleDialogue(const quorvin_options& options, const ConsoleProcess& process, const char* stackLow,
                        int fileCount, char** files) {
  prepare(options, process, stackLow);
  std::fputs(bannerText, stdout);
  startInterpreter(lispStackSize, cellHeapSize, stringHeapSize);
  initConsole();
  loadFile("init.lsp", StartUpFile::FoundInDirectory);
  // Loaded in the order given and after init.lsp, so a later file can use what an earlier one
  // defined.
  for (int i = 0; i < fileCount; ++i) loadFile(files[i], StartUpFile::Named);
  installInterruptHandler();
  topLevel();
}

void runConsoleScript(const quorvin_options& options, const ConsoleProcess& process, const char* stackLow,
                      const char* file, int argumentCount, char** arguments) {
  prepare(options, process, stackLow);
  runScript(file, argumentCount, arguments);
}

// Runs without prepare or startInterpreter, so it can use only what works before the areas exist.
// A null `script` selects the dialogue's form of the report.
void reportConsoleStartFailure(const char* script) {
  if (script != nullptr) {
    std::fprintf(stderr, "%s: Fatal: %s\n", script, errorMessage(errFailedStack).c_str());
  } else {
    std::fputs(bannerText, stdout);
    std::printf("\nFatal: %s\n", errorMessage(errFailedStack).c_str());
  }
  flushStandardOutput();
  // The code is negated to make a positive exit status: error -2 ends the process with status 2.
  std::exit(-errFailedStack);
}

void reportConsoleOutOfMemory() { reportOutOfMemory(); }

void setConsoleMemoryLimit(std::size_t bytes) { consoleMemoryLimit = bytes; }

std::size_t consoleLispStackCeiling(const quorvin_options& options) {
  // Repeats prepare's choice because main needs the ceiling before prepare has stored the option:
  // with stack_bytes at 65536, lispStackSize still holds its earlier value here, yet the start is
  // 65536.
  const std::size_t start = options.stack_bytes != 0 ? options.stack_bytes : lispStackSize;
  return lispStackCeilingFor(options.grow != 0, start, memoryLimit());
}

const char* consoleLineEditorName() { return lineEditorName(); }

void restoreConsoleTerminal() { restoreTerminalSettings(); }

void endConsoleHistoryEntry() { endHistoryEntry(); }
