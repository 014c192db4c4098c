// Equality, type tests and list primitives. None of these allocates except
// CONS, BNOT, BAND, BOR and LENGTH, which make their result only after every
// argument has been read, so no argument needs protection here.
//
// Every loop over list structure follows the cdr iteratively, so a list of
// any length costs no native stack, and polls the interrupt flag. A walk
// that meets a cycle raises error 3, as for a list that is not one.
#include "builtins/builtins.h"
#include "eval/compile.h"

namespace {
// The bits of an Integer argument; error 5 for any other argument.
std::uint32_t integerBits(Cell c) { return static_cast<std::uint32_t>(integerValue(integerArgument(c))); }

Cell makeIntegerFromBits(std::uint32_t bits) {
  return makeInteger(static_cast<std::int32_t>(bits));
}

// EQUAL recurses on the cars. A walk that goes on for ever descends along
// one path of pairs whose cars are being compared, and from some depth on
// that path repeats itself; a pair met again on the path is a cycle through
// the cars (in a structure without cycles no pair lies inside its own car).
// Down to uncheckedCarBytes of native stack nothing more is done. Below, the
// levels of the recursion are counted from there, and every fourth level is
// a sample: the pairs entered at the samples 1, 2, 4, 8, ... are remembered,
// and the pairs entered at any sample are compared with those remembered at
// the nearest of these samples above it, which are always their ancestors
// on the path. A cycle of the path is thus found within twelve times the
// level at which it begins or its length, whichever is greater.
constexpr std::ptrdiff_t uncheckedCarBytes = 16 * 1024;
constexpr unsigned carLevelsPerSample = 4;  // a power of two

// The walk in progress. EQUAL never evaluates, so one walk runs at a time.
const char* carCheckBelow = nullptr;
unsigned carLevel = 0;
std::uint32_t carAncestorA[32];  // by the exponent of the sample
std::uint32_t carAncestorB[32];

// The check at a sample, out of line so that it takes no room in the frames
// of the recursion. Takes the pairs by their offsets.
[[gnu::noinline]] void sampleCarLevel(std::uint64_t a, std::uint64_t b) {
  const unsigned sample = carLevel / carLevelsPerSample;
  if (sample > 1) {
    const int above = 31 - __builtin_clz(sample - 1);  // 2^above < sample <= 2^(above+1)
    if (a == carAncestorA[above] || b == carAncestorB[above]) raiseError(errListExpected);
  }
  if ((sample & (sample - 1)) == 0) {
    const int exponent = 31 - __builtin_clz(sample);
    carAncestorA[exponent] = static_cast<std::uint32_t>(a);
    carAncestorB[exponent] = static_cast<std::uint32_t>(b);
  }
}

[[gnu::noinline]] bool equalWalk(Cell a, Cell b);

// Compares the cars of two pairs by recursion.
inline bool equalCars(Cell a, Cell b) {
  QUORVIN_STACK_FOOTPRINT();
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  if (here < nativeStackLimit) nativeStackExhausted();
  if (here >= carCheckBelow) return equalWalk(car(a), car(b));
  if (++carLevel % carLevelsPerSample == 0) sampleCarLevel(cellOffset(a), cellOffset(b));
  const bool same = equalWalk(car(a), car(b));
  --carLevel;
  return same;
}

// The walk from the 66th pair of both lists on, with Brent's check on both
// cdr chains at once: one step counter, and markers that move together to
// the walk's places after 1, 2, 4, 8, ... of its steps. The walk comes back
// to a marker exactly when its chain is circular, in its third lap round
// the cycle at the latest. The two markers share one word, which keeps the
// frame small.
[[gnu::noinline]] bool equalLong(Cell a, Cell b) {
  auto both = [](Cell x, Cell y) { return std::uint64_t{cellOffset(x)} << 32 | cellOffset(y); };
  std::uint64_t markers = both(a, b);
  std::uint64_t steps = 0;
  for (;;) {
    if (cellEql(a, b)) return true;
    if (isAtom(a) || isAtom(b)) return false;
    const Cell x = car(a);
    const Cell y = car(b);
    if (isAtom(x) || isAtom(y) ? !cellEql(x, y) : !equalCars(a, b)) return false;
    a = cdr(a);
    b = cdr(b);
    if (cellOffset(a) == markers >> 32 || cellOffset(b) == static_cast<std::uint32_t>(markers)) {
      raiseError(errListExpected);
    }
    ++steps;
    if ((steps & (steps - 1)) == 0) markers = both(a, b);
    pollInterrupt();
  }
}

// The second to the 65th pair of both lists: short lists, the most common,
// are compared without the cost of the cycle check, which a cycle reaches
// after these steps.
[[gnu::noinline]] bool equalRest(Cell a, Cell b) {
  for (unsigned n = 0;;) {
    if (cellEql(a, b)) return true;
    if (isAtom(a) || isAtom(b)) return false;
    const Cell x = car(a);
    const Cell y = car(b);
    if (isAtom(x) || isAtom(y) ? !cellEql(x, y) : !equalCars(a, b)) return false;
    a = cdr(a);
    b = cdr(b);
    if (++n == 64) return equalLong(a, b);
    pollInterrupt();
  }
}

// The first pair of both lists: its frame holds no more than the two
// references, so that a nesting through first elements costs the native
// stack as little as it can. The rest of the lists goes to equalRest.
[[gnu::noinline]] bool equalWalk(Cell a, Cell b) {
  if (cellEql(a, b)) return true;
  if (isAtom(a) || isAtom(b)) return false;
  if (!equalCars(a, b)) return false;
  pollInterrupt();
  return equalRest(cdr(a), cdr(b));
}
}  // namespace

// ---------------------------------------------------------------------------
// Comparison routines

// Recurses on the cars only; the cdrs are followed in the loop. The native
// stack guard turns a very deep car nesting into the fatal stack error
// instead of a crash. Error 3 when the walk meets a cycle of either side,
// through the cdrs or the cars; a difference found before that answers
// false, and the same cell on both sides is equal at once.
bool cellEqual(Cell a, Cell b) {
  carCheckBelow = static_cast<const char*>(__builtin_frame_address(0)) - uncheckedCarBytes;
  carLevel = 0;  // after a walk that ended with an error
  return equalWalk(a, b);
}

Cell findPair(Cell key, Cell list) {
  symbolArgument(key);
  CdrCycleCheck cycle(list);
  for (Cell link = list; link != NIL;) {
    if (!isCons(link)) raiseError(errBadAlist);
    const Cell element = car(link);
    if (!isCons(element) || !isSymbol(car(element))) raiseError(errBadAlist);
    if (car(element) == key) return element;
    link = cdr(link);
    cycle.step(link);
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
  const Cell pair = consArgument(args[0]);
  noteCellChange(pair);
  setCar(pair, args[1]);
  return args[0];
}

Cell subrRplacd(int, Cell* args) {
  const Cell pair = consArgument(args[0]);
  noteCellChange(pair);
  setCdr(pair, args[1]);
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
// that is not a pair. A circular list without the item is error 3.
Cell subrMember(int, Cell* args) {
  const Cell item = atomArgument(args[0], errProgrammed);
  consArgument(args[1], errProgrammed);
  CdrCycleCheck cycle(args[1]);
  for (Cell link = args[1]; isCons(link);) {
    if (cellEql(item, car(link))) return symT;
    link = cdr(link);
    cycle.step(link);
    pollInterrupt();
  }
  return NIL;
}

Cell subrAssoc(int, Cell* args) {
  return findPair(args[0], args[1]);
}
