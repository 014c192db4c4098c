// Evaluator and top level: errors, the Lisp stack and its frames,
// evaluation and application, the special forms, the top level and loading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/core.h"
#include "eval/step_budget.h"

// ---------------------------------------------------------------------------
// Errors
//
// Every failure raises an Error. Codes below 0 are fatal, 0 asks to end the
// program, codes above 0 are ordinary errors that the top level reports.
enum ErrorCode : std::int32_t {
  errFailedStringHeap = -6,
  errCorruptedStack = -5,
  errOutOfStack = -4,
  errOutOfHeap = -3,
  errFailedStack = -2,
  errFailedHeap = -1,
  errExit = 0,
  errProgrammed = 1,
  errArgumentCount = 2,
  errListExpected = 3,
  errNumericExpected = 4,
  errIntegerExpected = 5,
  errRealExpected = 6,
  errSymbolExpected = 7,
  errStringExpected = 8,
  errFileExpected = 9,
  errAtomExpected = 10,
  errIllegalFunction = 11,
  errIllegalFormal = 12,
  errSpecialSymbol = 13,
  errBadAlist = 14,
  errBadPlist = 15,
  errNullLoop = 16,
  errOutOfStringSpace = 17,
  errNameTooLong = 18,
  errTooManyArguments = 19,
  errNotFloat = 20,
  errNotInteger = 21,
  errSymbolOrNumber = 22,
  errInterrupt = 23,
  errBadLetBinding = 24,
  errIllegalAscii = 25,
  errStringTooLong = 26,
  errSymbolNumberOrList = 27,
  errMathsDomain = 30,
  errMathsSingular = 31,
  errMathsOverflow = 32,
  errMathsUnderflow = 33,
  errMathsInaccurate = 34,
  errMathsInvalid = 35,
  errEofAfterEscape = 40,
  errEofInString = 41,
  errIllegalStringChar = 42,
  errUnexpectedClose = 43,
  errEofInList = 44,
  errMissingClose = 45,
  errListToPatom = 46,
  errTokenTooLong = 47,
  errIllegalReadMacro = 48,
};

struct Error {
  std::int32_t code;
  std::optional<std::string> message;  // shown instead of the code's message
};

// A fatal error (code below 0) is reported at once and ends the process:
// no catcher takes it, so the native stack is not unwound. Where
// fatalErrorsUnwind is set (in-process tests, fuzzing) it is thrown instead.
extern bool fatalErrorsUnwind;
[[noreturn]] void raiseError(std::int32_t code);
[[noreturn]] void raiseError(std::int32_t code, std::string message);
// The table message for a code; "Error number %d" for codes without one.
std::string errorMessage(std::int32_t code);
// Reports an error that reached the top level or the start-up loader; ends
// the process for codes of 0 and below.
void reportError(std::int32_t code, const std::optional<std::string>& message);
// Ends the process with the status for `code` after releasing the areas.
[[noreturn]] void exitInterpreter(int status);

// ---------------------------------------------------------------------------
// Lisp stack
//
// A frame is a header word, the form, then slots, all 4 bytes wide:
//   word 0: link (bits 0-15, bytes back to the previous frame's start),
//           count (bits 16-23), binding (bits 24-31)
//   word 1: form (NIL for LET and SLET)
//   word 2..: slots. An argument frame has `count` slots; a binding frame
//           has `count` pairs (symbol, saved value); a nospread frame has one
//           pair followed by the parameter's saved property list.
enum FrameKind : std::uint8_t { argumentFrame = 0, bindingFrame = 1, nospreadFrame = 2 };

extern Cell* lispStackBase;
extern Cell* lispStackTop;
extern Cell* lispStackEnd;
extern Cell* currentFrame;
extern std::int32_t backtraceCount;

inline std::uint32_t frameHeader(const Cell* f) { return cellOffset(f[0]); }
inline std::uint32_t frameLink(const Cell* f) { return frameHeader(f) & 0xFFFFu; }
inline unsigned frameCount(const Cell* f) { return (frameHeader(f) >> 16) & 0xFFu; }
inline unsigned frameBinding(const Cell* f) { return frameHeader(f) >> 24; }
inline Cell frameForm(const Cell* f) { return f[1]; }
inline Cell* frameSlots(Cell* f) { return f + 2; }
inline void setFrameCount(Cell* f, unsigned n) {
  f[0] = cellAt((frameHeader(f) & 0xFF00FFFFu) | (n << 16));
}
inline void setFrameBinding(Cell* f, unsigned kind) {
  f[0] = cellAt((frameHeader(f) & 0x00FFFFFFu) | (kind << 24));
}

void initLispStack(std::size_t size);
void releaseLispStack();
// Pushing and popping are inline: pointer arithmetic and one comparison.
[[noreturn]] void raiseError(std::int32_t code);
inline Cell pushFrame(Cell form) {
  if (lispStackEnd - lispStackTop < 2) raiseError(errOutOfStack);
  const auto link = static_cast<std::uint32_t>((lispStackTop - currentFrame) * sizeof(Cell));
  lispStackTop[0] = cellAt(link);
  lispStackTop[1] = form;
  currentFrame = lispStackTop;
  lispStackTop += 2;
  return form;
}
inline void pushSlot(Cell ref) {
  if (lispStackTop >= lispStackEnd) raiseError(errOutOfStack);
  *lispStackTop++ = ref;
}
inline Cell popSlot() { return *--lispStackTop; }
// Restores the bindings a binding frame recorded, then pops it.
void popBindingFrame();
inline void popFrame() {
  Cell* f = currentFrame;
  if (frameBinding(f) != argumentFrame) {
    popBindingFrame();
    return;
  }
  lispStackTop = f;
  currentFrame = f - frameLink(f) / sizeof(Cell);
}
void evalArgs(Cell list);
void bindFormals(Cell formals);
void printBacktrace();
void forwardStackRoots(void (*forward)(Cell*));

// Native stack guard: raises error -4 when native recursion runs too deep.
extern const char* nativeStackLimit;
[[noreturn]] void nativeStackExhausted();
inline void checkNativeStack() {
  if (static_cast<const char*>(__builtin_frame_address(0)) < nativeStackLimit) {
    nativeStackExhausted();
  }
}

// ---------------------------------------------------------------------------
// Helpers shared by the built-ins
inline Cell truth(bool value) { return value ? symT : NIL; }

// A Subr tests its argument count before anything else.
inline void checkCount(int count, int expected) {
  if (count != expected) raiseError(errArgumentCount);
}

// Turns a pending interrupt into error 23. evalForm does this at every
// step; native loops whose length the user's data decide do it too.
inline void pollInterrupt() {
  if (interruptFlag != 0) {
    interruptFlag = 0;
    raiseError(errInterrupt);
  }
}

// ---------------------------------------------------------------------------
// Evaluation
//
// evalForm tests the interrupt flag at every step, for atoms too. Atoms are
// answered inline; an application goes to evalApplication.
Cell evalApplication(Cell form);
inline Cell evalForm(Cell form) {
#ifdef QUORVIN_FUZZING
  if (evaluationStepsLeft.fetch_sub(1, std::memory_order_relaxed) <= 0) throw EvaluationBudgetSpent{};
#endif
  pollInterrupt();
  const std::uint8_t type = typeByte(form);  // NIL has a type byte of its own
  if (type == Symbol) return symbolValue(form);
  if (type != Cons) return form;  // NIL and the other atoms evaluate to themselves
  return evalApplication(form);
}
// Evaluates the forms of a body in order: the value of the last, NIL for
// none; error 3 when the list ends in another atom.
Cell evalSequence(Cell forms);
Cell subrEval(int count, Cell* args);

// ---------------------------------------------------------------------------
// Special forms and errors as built-ins
extern bool loopExit;
Cell setSymbolValue(Cell symbol, Cell value);
Cell evalList(Cell forms);  // LIST: a new list of the forms' values

Cell fsubrQuote(Cell args);
Cell fsubrAnd(Cell args);
Cell fsubrOr(Cell args);
Cell subrSet(int count, Cell* args);
Cell fsubrSetq(Cell args);
Cell fsubrIf(Cell args);
Cell fsubrCond(Cell args);
Cell fsubrLoop(Cell args);
Cell fsubrUntil(Cell args);
Cell fsubrWhile(Cell args);
Cell fsubrProgn(Cell args);
Cell fsubrLet(Cell args);
Cell fsubrSlet(Cell args);
Cell fsubrList(Cell args);

Cell subrError(int count, Cell* args);
Cell fsubrErrorset(Cell args);
Cell subrBacktrace(int count, Cell* args);
Cell subrCollect(int count, Cell* args);

// ---------------------------------------------------------------------------
// Top level and loading
[[noreturn]] void topLevel();
void loadFile(const char* name);
Cell subrLoad(int count, Cell* args);
