// The one table of built-ins, in start-up order.
#include "top/top.h"

namespace {
// A Subr that takes any number of arguments, or checks its own count.
constexpr Builtin subr(const char* name, SubrFn fn) {
  // The range from 0 to anyCount lets every count through evalForm's check, so a function such as
  // subrPlus must cope with whatever it is given. The fsubr pointer stays null, and kind tells
  // makeBuiltinCell which sort of cell to make.
  return {name, BuiltinKind::SubrKind, fn, nullptr, 0, anyCount};
}
// A Subr taking from `minimum` to `maximum` arguments.
constexpr Builtin subr(const char* name, SubrFn fn, std::uint8_t minimum, std::uint8_t maximum) {
  // Both bounds are inclusive: "-" with 1 and 2 takes one or two arguments, and OBLIST with 0 and
  // 0 takes none.
  return {name, BuiltinKind::SubrKind, fn, nullptr, minimum, maximum};
}
constexpr Builtin fsubr(const char* name, FsubrFn fn) {
  // Here the subr pointer is the null one. The counts are fixed rather than passed in, because
  // countsAreSound accepts no other pair for this kind.
  return {name, BuiltinKind::FsubrKind, nullptr, fn, 0, anyCount};
}
}  // namespace

// QUOTE must stay at index 0: initSymbols stores that entry through symQuote and binds the rest by
// name in a loop that starts at 1. The extern declaration in top.h gives this constexpr array
// external linkage, which lets start-up code in another source file read it. An added entry needs
// builtinCount raised as well, since an initializer beyond the bound does not compile.
constexpr Builtin builtins[builtinCount] = {
    fsubr("QUOTE", fsubrQuote),
    subr("EQ", subrEq, 2, 2),
    subr("EQL", subrEql, 2, 2),
    subr("EQUAL", subrEqual, 2, 2),
    subr("CONS", subrCons, 2, 2),
    subr("NOT", subrNot, 1, 1),
    subr("NULL", subrNot, 1, 1),
    fsubr("AND", fsubrAnd),
    fsubr("OR", fsubrOr),
    subr("BNOT", subrBnot, 1, 1),
    subr("BAND", subrBand),
    subr("BOR", subrBor),
    fsubr("SETQ", fsubrSetq),
    subr("SET", subrSet, 2, 2),
    subr("CAR", subrCar, 1, 1),
    subr("CDR", subrCdr, 1, 1),
    subr("CAAR", subrCaar, 1, 1),
    subr("CADR", subrCadr, 1, 1),
    subr("CDAR", subrCdar, 1, 1),
    subr("CDDR", subrCddr, 1, 1),
    subr("RPLACA", subrRplaca, 2, 2),
    subr("RPLACD", subrRplacd, 2, 2),
    subr("EVAL", subrEval, 1, 1),
    subr("LENGTH", subrLength, 1, 1),
    subr("+", subrPlus),
    subr("-", subrMinus, 1, 2),
    subr("*", subrTimes),
    subr("/", subrDivide, 2, 2),
    subr("REM", subrRem, 2, 2),
    subr(">", subrGreater, 2, 2),
    subr("<", subrLess, 2, 2),
    subr("<=", subrLessEq, 2, 2),
    subr(">=", subrGreaterEq, 2, 2),
    subr("=", subrNumEq, 2, 2),
    subr("<>", subrNumNe, 2, 2),
    subr("ZEROP", subrZerop, 1, 1),
    subr("ONEP", subrOnep, 1, 1),
    subr("MINUSP", subrMinusp, 1, 1),
    subr("ATOM", subrAtom, 1, 1),
    subr("SYMBOLP", subrSymbolp, 1, 1),
    subr("NUMBERP", subrNumberp, 1, 1),
    subr("LISTP", subrListp, 1, 1),
    subr("STRINGP", subrStringp, 1, 1),
    subr("SUBRP", subrSubrp, 1, 1),
    subr("FSUBRP", subrFsubrp, 1, 1),
    fsubr("IF", fsubrIf),
    fsubr("COND", fsubrCond),
    fsubr("LOOP", fsubrLoop),
    fsubr("UNTIL", fsubrUntil),
    fsubr("WHILE", fsubrWhile),
    fsubr("PROGN", fsubrProgn),
    fsubr("LET", fsubrLet),
    fsubr("SLET", fsubrSlet),
    fsubr("LIST", fsubrList),
    subr("MEMBER", subrMember, 2, 2),
    subr("OPEN", subrOpen, 2, 2),
    subr("CLOSE", subrClose, 1, 1),
    subr("FLOAT-FORMAT", subrFloatFormat, 1, 1),
    subr("INTEGER-FORMAT", subrIntegerFormat, 1, 1),
    fsubr("PRIN", fsubrPrin),
    fsubr("PRINC", fsubrPrinc),
    fsubr("PRINT", fsubrPrint),
    fsubr("PRINTC", fsubrPrintc),
    subr("READ", subrRead, 0, 1),
    subr("READLINE", subrReadline),
    subr("FLUSH", subrFlush),
    subr("ABS", subrAbs, 1, 1),
    subr("FLOAT", subrFloat, 1, 1),
    subr("INTEGER", subrInteger, 1, 1),
    subr("FLOOR", subrFloor, 1, 1),
    subr("CEIL", subrCeil, 1, 1),
    subr("SQRT", subrSqrt, 1, 1),
    subr("SIN", subrSin, 1, 1),
    subr("COS", subrCos, 1, 1),
    subr("TAN", subrTan, 1, 1),
    subr("ASIN", subrAsin, 1, 1),
    subr("ACOS", subrAcos, 1, 1),
    subr("ATAN", subrAtan, 1, 2),
    subr("LOG", subrLog, 1, 1),
    subr("LN", subrLn, 1, 1),
    subr("EXP", subrExp, 1, 1),
    subr("POWER", subrPower, 2, 2),
    subr("RANDOM", subrRandom, 0, 1),
    subr("ASSOC", subrAssoc, 2, 2),
    subr("PUT", subrPut, 3, 3),
    subr("GET", subrGet, 2, 2),
    subr("REMPROP", subrRemprop, 2, 2),
    subr("PLIST", subrPlist, 1, 1),
    subr("OBLIST", subrOblist, 0, 0),
    subr("STRLEN", subrStrlen, 1, 1),
    subr("CONCAT", subrConcat, 2, 2),
    subr("SUBSTRING", subrSubstring, 2, 3),
    subr("SYMBOL", subrSymbol, 1, 1),
    subr("STRING", subrString, 1, 1),
    subr("CHARS", subrChars, 1, 1),
    subr("STRING=", subrStringEq, 2, 2),
    subr("STRING>", subrStringGt, 2, 2),
    subr("STRING<", subrStringLt, 2, 2),
    subr("TOKEN", subrToken, 1, 1),
    subr("LOAD", subrLoad, 1, 2),
    subr("COLLECT", subrCollect, 0, 0),
    subr("ERROR", subrError, 1, 2),
    fsubr("ERRORSET", fsubrErrorset),
    subr("BACKTRACE", subrBacktrace, 1, 1),
};

static_assert(sizeof(builtins) / sizeof(builtins[0]) == builtinCount,
              "every built-in has one entry");

namespace {
// The counts of every Subr form a range, which holds its usual count; an
// Fsubr has none. (That names bound to one function, NOT and NULL, give it
// the same counts is checked as start-up binds them: function addresses
// cannot be compared here in every build.)
constexpr bool countsAreSound() {
  // The first unsound entry ends the walk with false.
  for (const Builtin& b : builtins) {
    // With a minimum of 3 and a maximum of 2, for example, no call could ever satisfy both bounds.
    if (b.minimumCount > b.maximumCount) return false;
    // makeBuiltinCell passes the same two counts to usualCountIn, so the value tested here is the
    // one start-up stores with the function.
    const std::uint8_t usual = usualCountIn(b.minimumCount, b.maximumCount);
    // For CONS, with 2 and 2, only a usual count of 2 passes; for ATAN, with 1 and 2, either bound
    // will do.
    if (usual < b.minimumCount || usual > b.maximumCount) return false;
    // The reverse is not required: a Subr may also have 0 and anyCount, as "+" does.
    if (b.kind == BuiltinKind::FsubrKind && (b.minimumCount != 0 || b.maximumCount != anyCount)) {
      return false;
    }
  }
  return true;
}
// This runs the check during compilation, so an entry with unsound counts stops the build and
// start-up need not test for it. It has to follow the table, whose values must be known by then.
static_assert(countsAreSound(), "argument counts: a range per Subr, holding its usual count");
}  // namespace
