// The quorvin executable's entries into the library: its dialogue and its
// script mode, run on the layers a host's interpreter runs on, with the
// sizes of quorvin.h's options.
//
// They are not part of the C API, and not for hosts: the console is the one
// client that wants what that API never does. Its top level and READ take
// their text from one reader over standard input (the line editor at a
// terminal), it writes to standard output directly, and its fatal errors
// and exit requests end the process where they happen, with the console's
// reports and statuses. The C API cannot express that without giving hosts
// a way to end their process; so these few entries sit beside it, in the
// library, and the executable's main reaches the interpreter only through
// them and quorvin.h.
//
// What is the process's own (signal handlers, the floating-point
// environment, the new-handler, the atexit list, the standard descriptors)
// is left to main: nothing here sets any of it. main gives the functions
// that set what the console needs, and the console calls them when it
// needs it.
#pragma once

#include <quorvin.h>

#include <cstddef>

struct ConsoleProcess {
  // Installs main's handler for the interrupt key (which calls
  // quorvin_interrupt): called once start-up is done, when the key is to
  // start stopping evaluations.
  void (*interruptKey)();
  // Called when the line editor has taken the terminal: main's handlers
  // for the signals that end the process put the terminal back first
  // (restoreConsoleTerminal), and at exit the history entry still open is
  // kept (endConsoleHistoryEntry).
  void (*terminalTaken)();
  // Called when the terminal has gone away while the line editor read it
  // (standard output flushed): main points standard output at /dev/null,
  // so that what the session still writes is dropped, not lost output.
  // True when it did.
  bool (*terminalGone)();
};

// The dialogue: the banner, the three areas, init.lsp and the files named,
// then the top level until the session ends. Both entries run on the
// thread main made for the interpreter, whose stack begins at `stackLow`:
// native recursion stops 1 MiB above it, which leaves room for unwinding
// and for the error report.
[[noreturn]] void runConsoleDialogue(const quorvin_options& options, const ConsoleProcess& process,
                                     const char* stackLow, int fileCount, char** files);
// Script mode: the program in `file`, with *ARGS* holding the arguments.
[[noreturn]] void runConsoleScript(const quorvin_options& options, const ConsoleProcess& process,
                                   const char* stackLow, const char* file, int argumentCount, char** arguments);
// The console's report when the interpreter's thread could not be given
// its stack: the fatal error -2 as start-up would have met it (after the
// banner, or with the script's name), ending the process.
[[noreturn]] void reportConsoleStartFailure(const char* script);
// The console's report when native memory has run out (the fatal error
// -7), ending the process: main's new-handler.
[[noreturn]] void reportConsoleOutOfMemory();
// Growing areas (the options' grow): the limit on the three together in
// bytes, 0 for the default (half the machine's memory). Set before either
// entry runs.
void setConsoleMemoryLimit(std::size_t bytes);
// The size the Lisp stack may reach with these options and that limit (its
// starting size when the areas do not grow): main sizes the native stack
// for it.
std::size_t consoleLispStackCeiling(const quorvin_options& options);
// The line-editing library built in: "GNU readline", "libedit" or "none".
const char* consoleLineEditorName();
// The terminal's settings from before the line editor took it put back;
// safe in a signal handler.
void restoreConsoleTerminal();
// The lines typed since the last prompt kept as one history entry (EXIT
// with more text after it on its line): for the end of the process.
void endConsoleHistoryEntry();
