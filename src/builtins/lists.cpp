// Equality, type tests and list primitives. None of these allocates except
// CONS, BNOT, BAND, BOR and LENGTH, which make their result only after every
// argument has been read, so no argument needs protection here.
//
// Every loop over list structure follows the cdr iteratively, so a list of
// any length costs no native stack, and polls the interrupt flag, so that a
// circular structure can always be stopped with the interrupt key.
#include "builtins/builtins.h"

namespace {
// The bits of an Integer argument; error 5 for any other argument.
std::uint32_t integerBits(Cell c) { return static_cast<std::uint32_t>(integerValue(integerArgument(c))); }

Cell makeIntegerFromBits(std::uint32_t bits) {
  return makeInteger(static_cast<std::int32_t>(bits));
}
}  // namespace

// ---------------------------------------------------------------------------
// Comparison routines

bool cellEql(Cell a, Cell b) {
  if (a == NIL || b == NIL) return a == b;
  const std::uint8_t type = typeByte(a);
  if (type != typeByte(b)) return false;
  switch (type) {
    case Integer:
      return integerValue(a) == integerValue(b);
    case Real:
      return realValue(a) == realValue(b);
    case String:
      return std::strcmp(stringText(a), stringText(b)) == 0;
    default:
      return a == b;
  }
}

// Recurses on the cars only; the cdrs are followed in the loop. The native
// stack guard turns a very deep car nesting into the fatal stack error
// instead of a crash.
bool cellEqual(Cell a, Cell b) {
  for (;;) {
    if (cellEql(a, b)) return true;
    if (isAtom(a) || isAtom(b)) return false;
    checkNativeStack();
    if (!cellEqual(car(a), car(b))) return false;
    a = cdr(a);
    b = cdr(b);
    pollInterrupt();
  }
}

Cell findPair(Cell key, Cell list) {
  symbolArgument(key);
  for (Cell link = list; link != NIL; link = cdr(link)) {
    if (!isCons(link)) raiseError(errBadAlist);
    const Cell element = car(link);
    if (!isCons(element) || !isSymbol(car(element))) raiseError(errBadAlist);
    if (car(element) == key) return element;
    pollInterrupt();
  }
  return NIL;
}

// ---------------------------------------------------------------------------
// Equality and construction

Cell subrEq(int, Cell* args) {
  return truth(args[0] == args[1]);
}

Cell subrEql(int, Cell* args) {
  return truth(cellEql(args[0], args[1]));
}

Cell subrEqual(int, Cell* args) {
  return truth(cellEqual(args[0], args[1]));
}

Cell subrCons(int, Cell* args) {
  return makeCons(args[0], args[1]);
}

// NOT and NULL.
Cell subrNot(int, Cell* args) {
  return truth(args[0] == NIL);
}

// ---------------------------------------------------------------------------
// Bit operations on the 32-bit integer values

Cell subrBnot(int, Cell* args) {
  return makeIntegerFromBits(~integerBits(args[0]));
}

Cell subrBand(int count, Cell* args) {
  std::uint32_t bits = 0xFFFFFFFFu;
  for (int i = 0; i < count; ++i) bits &= integerBits(args[i]);
  return makeIntegerFromBits(bits);
}

Cell subrBor(int count, Cell* args) {
  std::uint32_t bits = 0;
  for (int i = 0; i < count; ++i) bits |= integerBits(args[i]);
  return makeIntegerFromBits(bits);
}

// ---------------------------------------------------------------------------
// Taking lists apart and altering them

Cell subrCar(int, Cell* args) {
  return car(consArgument(args[0]));
}

Cell subrCdr(int, Cell* args) {
  return cdr(consArgument(args[0]));
}

Cell subrCaar(int, Cell* args) {
  return car(consArgument(car(consArgument(args[0]))));
}

Cell subrCadr(int, Cell* args) {
  return car(consArgument(cdr(consArgument(args[0]))));
}

Cell subrCdar(int, Cell* args) {
  return cdr(consArgument(car(consArgument(args[0]))));
}

Cell subrCddr(int, Cell* args) {
  return cdr(consArgument(cdr(consArgument(args[0]))));
}

Cell subrRplaca(int, Cell* args) {
  setCar(consArgument(args[0]), args[1]);
  return args[0];
}

Cell subrRplacd(int, Cell* args) {
  setCdr(consArgument(args[0]), args[1]);
  return args[0];
}

// Counts the pairs up to the first cdr that is not a pair. A second cursor
// moving at half speed meets the first one exactly when the chain is
// circular, which is refused as not being a list.
Cell subrLength(int, Cell* args) {
  const Cell list = listArgument(args[0]);
  std::int32_t length = 0;
  Cell fast = list;
  Cell slow = list;
  while (isCons(fast)) {
    fast = cdr(fast);
    ++length;
    if (!isCons(fast)) break;
    fast = cdr(fast);
    ++length;
    slow = cdr(slow);
    if (fast == slow) raiseError(errListExpected);
    pollInterrupt();
  }
  return makeInteger(length);
}

// ---------------------------------------------------------------------------
// Type tests

Cell subrAtom(int, Cell* args) {
  return truth(isAtom(args[0]));
}

Cell subrSymbolp(int, Cell* args) {
  return truth(isSymbol(args[0]));
}

Cell subrNumberp(int, Cell* args) {
  return truth(isNumber(args[0]));
}

Cell subrListp(int, Cell* args) {
  return truth(isCons(args[0]));
}

Cell subrStringp(int, Cell* args) {
  return truth(isString(args[0]));
}

Cell subrSubrp(int, Cell* args) {
  return truth(isSubr(args[0]));
}

Cell subrFsubrp(int, Cell* args) {
  return truth(isFsubr(args[0]));
}

// ---------------------------------------------------------------------------
// Searching

// T when an element is EQL to the item; the walk stops at the first cdr
// that is not a pair.
Cell subrMember(int, Cell* args) {
  const Cell item = atomArgument(args[0], errProgrammed);
  consArgument(args[1], errProgrammed);
  for (Cell link = args[1]; isCons(link); link = cdr(link)) {
    if (cellEql(item, car(link))) return symT;
    pollInterrupt();
  }
  return NIL;
}

Cell subrAssoc(int, Cell* args) {
  return findPair(args[0], args[1]);
}
