// Top: the layer above builtins, and the one that knows every layer.
// Start-up, the one table of built-ins, the top level and main.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "builtins/builtins.h"
#include "core/core.h"
#include "eval/eval.h"
#include "io/io.h"

// ---------------------------------------------------------------------------
// The table of built-ins
enum class BuiltinKind : std::uint8_t { SubrKind, FsubrKind };

// A Subr's argument counts are checked by evalForm after the arguments are
// evaluated and before the Subr runs; a Subr whose count errors differ (or
// that takes any number) has minimumCount 0 and maximumCount anyCount and
// checks for itself.
struct Builtin {
  const char* name;
  BuiltinKind kind;
  SubrFn subr;
  FsubrFn fsubr;
  std::uint8_t minimumCount;
  std::uint8_t maximumCount;
};

// Every built-in, QUOTE first, then the others in start-up order, which
// fixes the order of OBLIST and every heap offset.
inline constexpr std::size_t builtinCount = 104;
extern const Builtin builtins[builtinCount];

// ---------------------------------------------------------------------------
// Start-up
//
// The banner the console shows before anything else.
inline constexpr const char* bannerText =
    ";;\n;; Quorvin Version: V1.4 \n;;\n;; A small Lisp interpreter with dynamic scope\n;;\n\n";
//
// Makes the six special symbols and binds SPACE, CR and every built-in name
// in start-up order. Runs in the smallest heap with no collection.
void initSymbols();
// Creates the three areas in start-up order (the Lisp stack, the cell heap
// with its symbols, the string heap); the fatal errors -2, -1 and -6 when
// one cannot be obtained.
void startInterpreter(std::size_t stackBytes, std::size_t heapBytes, std::size_t stringHeapBytes);

// The console's interrupt key sets interruptFlag from here on: calls
// interruptKeyHook, through which the executable's main installs its
// handler (the library installs none).
void installInterruptHandler();
extern void (*interruptKeyHook)();

// An exit status of our own, beside minus the fatal codes: a script that
// cannot be opened (main's refusal of its command line is 64).
inline constexpr int noInputStatus = 66;

// ---------------------------------------------------------------------------
// Top level and the start-up file loader
//
// FoundInDirectory: init.lsp, loaded only when the opened file is a regular
// file that belongs to the caller or to root and others may not write to;
// nothing is waited for before that is known. Named: a file named on the
// command line.
enum class StartUpFile : std::uint8_t { FoundInDirectory, Named };
// Loads a start-up file silently, if it can be opened (a directory cannot);
// an error in it is reported and ends the load.
void loadFile(const char* name, StartUpFile kind);
[[noreturn]] void topLevel();
// The line on standard error for a file that LOAD found in a library
// folder and passed over (libraryFileSkippedHook).
void reportLibraryFileSkipped(const std::string& path, const char* reason);
// Native memory has run out: the fatal error -7.
[[noreturn]] void reportOutOfMemory();

// ---------------------------------------------------------------------------
// Hints on standard error, each at most once in a session (hints.cpp)
//
// After fatal -3 or -4, or error 17 reported at the top level: the switch
// that sets the area, its size now and a larger value to try.
void hintAfterAreaRanOut(std::int32_t code);
// The text of that hint, empty for other codes.
std::string areaHint(std::int32_t code);
// At a terminal, after the end-of-file key's *EOF* or a call of EXIT, QUIT
// or BYE: how to leave.
void hintHowToLeave();

// Script mode: runs the program in `file` with *ARGS* bound to the list of
// `arguments`, then ends the process.
[[noreturn]] void runScript(const char* file, int argumentCount, char** arguments);
