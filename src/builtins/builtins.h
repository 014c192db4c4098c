// Builtins: the layer above eval. The Lisp-visible functions that are not
// special forms: equality, predicates and list primitives, arithmetic,
// mathematical functions, property lists, strings, files and the printing
// forms, COLLECT, and LOAD with the driver that reads and evaluates a file.
// Includes core, io and eval only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/core.h"
#include "eval/eval.h"
#include "io/io.h"

// ---------------------------------------------------------------------------
// Argument checks
//
// A Subr tests its argument count first, then each argument in order from
// the first; the first failing test raises its error. The table of
// built-ins gives a Subr with a fixed count or range its counts, and the
// evaluator checks them before the Subr runs; requireCount is for the few
// that check their own (or raise another code for a wrong count). Each
// argument check returns its argument, and raises `code` when the argument
// is not of its kind: by default the error that names the kind; a Subr
// whose error differs passes its own.
inline void requireCount(int count, int minimum, int maximum, ErrorCode code = errArgumentCount) {
  if (count < minimum || count > maximum) raiseError(code);
}
// The one body of the argument checks below.
template <bool (*isOfKind)(Cell)>
inline Cell argumentOfKind(Cell c, ErrorCode code) {
  if (!isOfKind(c)) raiseError(code);
  return c;
}
inline bool isList(Cell c) { return c == NIL || isCons(c); }

// A pair.
inline Cell consArgument(Cell c, ErrorCode code = errListExpected) { return argumentOfKind<isCons>(c, code); }
// A list: NIL or a pair.
inline Cell listArgument(Cell c, ErrorCode code = errListExpected) { return argumentOfKind<isList>(c, code); }
// Anything but a pair (NIL included).
inline Cell atomArgument(Cell c, ErrorCode code = errAtomExpected) { return argumentOfKind<isAtom>(c, code); }
inline Cell symbolArgument(Cell c, ErrorCode code = errSymbolExpected) {
  return argumentOfKind<isSymbol>(c, code);
}
inline Cell stringArgument(Cell c, ErrorCode code = errStringExpected) {
  return argumentOfKind<isString>(c, code);
}
inline Cell integerArgument(Cell c, ErrorCode code = errIntegerExpected) {
  return argumentOfKind<isInteger>(c, code);
}
// An Integer or a Real.
inline Cell numberArgument(Cell c, ErrorCode code = errNumericExpected) {
  return argumentOfKind<isNumber>(c, code);
}
// A File cell, open or closed.
inline Cell fileArgument(Cell c, ErrorCode code = errFileExpected) { return argumentOfKind<isFile>(c, code); }

// The value of a number as a real, exact for every Integer.
inline double asReal(Cell number) {
  return isInteger(number) ? static_cast<double>(integerValue(number)) : realValue(number);
}

// Finds a cycle in a cdr chain while a walk follows it (Brent's method): a
// marker stays where it is for 1, 2, 4, 8, ... steps of the walk and then
// moves up to the walk's place, and the walk comes back to it exactly when
// the chain is circular, at the latest in its third lap round the cycle.
// By then every pair of the chain has been visited, so a search has seen
// every element before the cycle is refused.
class CdrCycleCheck {
 public:
  explicit CdrCycleCheck(Cell start) : marker_(start) {}
  // Takes the walk's next position; error 3 when it closes a cycle.
  void step(Cell next) {
    if (next == marker_) raiseError(errListExpected);
    if (++steps_ == limit_) {
      marker_ = next;
      steps_ = 0;
      limit_ *= 2;
    }
  }

 private:
  Cell marker_;
  std::uint64_t steps_ = 0;
  std::uint64_t limit_ = 1;
};

// ---------------------------------------------------------------------------
// Equality and association lists (never allocate); cellEql is core's
bool cellEqual(Cell a, Cell b);
// The first element of `list` whose car is `key`; error 7 for a non-symbol
// key, error 14 for a badly formed list.
Cell findPair(Cell key, Cell list);

Cell subrEq(int count, Cell* args);
Cell subrEql(int count, Cell* args);
Cell subrEqual(int count, Cell* args);
Cell subrCons(int count, Cell* args);
Cell subrNot(int count, Cell* args);  // NOT and NULL
Cell subrBnot(int count, Cell* args);
Cell subrBand(int count, Cell* args);
Cell subrBor(int count, Cell* args);
Cell subrCar(int count, Cell* args);
Cell subrCdr(int count, Cell* args);
Cell subrCaar(int count, Cell* args);
Cell subrCadr(int count, Cell* args);
Cell subrCdar(int count, Cell* args);
Cell subrCddr(int count, Cell* args);
Cell subrRplaca(int count, Cell* args);
Cell subrRplacd(int count, Cell* args);
Cell subrLength(int count, Cell* args);
Cell subrAtom(int count, Cell* args);
Cell subrSymbolp(int count, Cell* args);
Cell subrNumberp(int count, Cell* args);
Cell subrListp(int count, Cell* args);
Cell subrStringp(int count, Cell* args);
Cell subrSubrp(int count, Cell* args);
Cell subrFsubrp(int count, Cell* args);
Cell subrMember(int count, Cell* args);
Cell subrAssoc(int count, Cell* args);

// ---------------------------------------------------------------------------
// Arithmetic
// The one argument of a one-argument function as a real: error 2 unless the
// count is 1, error 4 unless the argument is a number.
double realArgument(int count, Cell* args);

Cell subrPlus(int count, Cell* args);
Cell subrMinus(int count, Cell* args);
Cell subrTimes(int count, Cell* args);
Cell subrDivide(int count, Cell* args);
Cell subrRem(int count, Cell* args);
Cell subrGreater(int count, Cell* args);
Cell subrLess(int count, Cell* args);
Cell subrLessEq(int count, Cell* args);
Cell subrGreaterEq(int count, Cell* args);
Cell subrNumEq(int count, Cell* args);
Cell subrNumNe(int count, Cell* args);
Cell subrZerop(int count, Cell* args);
Cell subrOnep(int count, Cell* args);
Cell subrMinusp(int count, Cell* args);
Cell subrAbs(int count, Cell* args);
Cell subrFloat(int count, Cell* args);
Cell subrInteger(int count, Cell* args);
Cell subrFloor(int count, Cell* args);
Cell subrCeil(int count, Cell* args);

// ---------------------------------------------------------------------------
// Arithmetic faults, detected by the operations themselves: the seven faults
// of the mapping to Lisp errors. The arithmetic never raises the inexact
// result and the underflow (they stay quiet); they keep their place in the
// mapping all the same. The maths functions name the errors of the maths
// library by these conditions too, with codes and texts of their own.
enum class ArithmeticFault : std::uint8_t {
  FloatDivideByZero,
  FloatInexactResult,
  FloatInvalidOperation,
  FloatOverflow,
  FloatUnderflow,
  IntegerDivideByZero,
  IntegerOverflow,
};
struct FaultDescription {
  std::int32_t code;
  const char* text;
};
// The code and text of a fault. Also clears every floating-point flag, as a
// fault ends its operation.
FaultDescription describeArithmeticFault(ArithmeticFault fault);
// Raises the Lisp error of a fault (through describeArithmeticFault).
[[noreturn]] void raiseArithmeticFault(ArithmeticFault fault);

// Sets the floating-point mode (round to nearest, flags cleared).
void initFloatingPoint();
// The exception flags that evaluation reads and clears, of those in `mask`
// (FE_INVALID, FE_DIVBYZERO, ...), and their clearing. On x86-64 doubles are
// computed by SSE alone, so these read and clear the SSE flags only: the x87
// unit's state, which is the host program's when the interpreter runs as a
// library, is never touched.
int floatingPointFlags(int mask);
void clearFloatingPointFlags();

// ---------------------------------------------------------------------------
// Mathematical functions
struct RandomState {
  std::int32_t current = 0;
  std::int32_t lastOutput = 0;
  std::int32_t table[32] = {};
};
extern RandomState randomState;
std::int32_t randomStep(std::int32_t current);  // one Schrage step
// Seeds randomState from `seed` as the first call of nextRandom does with
// the time of day.
void seedRandom(std::int32_t seed);
// A fraction in (0, 0.99999]. Advances randomState, seeding it from the time
// of day first when it has no seed.
float nextRandom();

Cell subrSqrt(int count, Cell* args);
Cell subrSin(int count, Cell* args);
Cell subrCos(int count, Cell* args);
Cell subrTan(int count, Cell* args);
Cell subrAsin(int count, Cell* args);
Cell subrAcos(int count, Cell* args);
Cell subrAtan(int count, Cell* args);
Cell subrLog(int count, Cell* args);
Cell subrLn(int count, Cell* args);
Cell subrExp(int count, Cell* args);
Cell subrPower(int count, Cell* args);
Cell subrRandom(int count, Cell* args);

// ---------------------------------------------------------------------------
// Property lists and the symbol list
Cell subrPut(int count, Cell* args);
Cell subrGet(int count, Cell* args);
Cell subrRemprop(int count, Cell* args);
Cell subrPlist(int count, Cell* args);
Cell subrOblist(int count, Cell* args);

// ---------------------------------------------------------------------------
// Files and console built-ins
Cell subrOpen(int count, Cell* args);
Cell subrClose(int count, Cell* args);
Cell fsubrPrin(Cell args);
Cell fsubrPrinc(Cell args);
Cell fsubrPrint(Cell args);
Cell fsubrPrintc(Cell args);
Cell subrRead(int count, Cell* args);
Cell subrReadline(int count, Cell* args);
Cell subrFlush(int count, Cell* args);
// INTEGER-FORMAT and FLOAT-FORMAT: set the printer's formats.
Cell subrIntegerFormat(int count, Cell* args);
Cell subrFloatFormat(int count, Cell* args);

// ---------------------------------------------------------------------------
// String built-ins
Cell subrStrlen(int count, Cell* args);
Cell subrConcat(int count, Cell* args);
Cell subrSubstring(int count, Cell* args);
Cell subrSymbol(int count, Cell* args);
Cell subrString(int count, Cell* args);
Cell subrChars(int count, Cell* args);
Cell subrStringEq(int count, Cell* args);
Cell subrStringGt(int count, Cell* args);
Cell subrStringLt(int count, Cell* args);
Cell subrToken(int count, Cell* args);

// ---------------------------------------------------------------------------
// Loading and the collector
enum class LoadMode : std::uint8_t {
  Silent,   // LOAD: values are not shown
  Echo,     // LOAD with a true second argument: each value is printed
  StartUp,  // a start-up file: the interrupt flag is cleared before each form
  Script,   // the program of --script
};
// Reads and evaluates every expression of `file` until its end (a first
// line that begins with "#!" skipped, and counted), then closes
// it (also when an error ends the load). An error that leaves it records the
// file's name and the line its form began on, unless a load inside it did.
void evaluateFile(std::FILE* file, const std::string& name, LoadMode mode);

// The files being loaded, innermost first.
struct LoadPlace {
  std::string name;
  const Stream* stream;
  LoadPlace* outer;
  const Cell* stackAtStart;  // the Lisp stack's top when the load began
};
// Where the innermost load's error happened: as an error leaving it says
// (the innermost form read from a file that was being evaluated, else the
// line on which the load's own form began).
void innermostLoadPlace(std::string& file, std::int32_t& line);
extern LoadPlace* innermostLoad;
// LOAD of a name without a slash that is not in the current directory looks
// in these folders, in order: those of QUORVIN_PATH (separated by ":"), then
// the library's own folder (the source tree's lib/ for the executable in its
// build tree; otherwise the installed one beside the executable, then the
// one configured at build time). Not in the fuzzing sandbox.
std::vector<std::string> libraryFolders();
// Called when a file LOAD found in a library folder is passed over because
// it may not be run (see openTrustedStartUpFile); the console says why on
// standard error. Null: passed over silently.
extern void (*libraryFileSkippedHook)(const std::string& path, const char* reason);
Cell subrLoad(int count, Cell* args);
Cell subrCollect(int count, Cell* args);
