// Core: the bottom layer. Cells and the cell heap, GcRoot, the symbol table,
// the string heap, the collector, errors, the Lisp stack's area and frame
// layout, the interrupt flag and the native-stack guard.
//
// Layers, from the bottom: core < io < eval < builtins < top < api. A file
// includes only headers of its own layer and the layers below it
// (tools/check_layers.sh enforces this in CI).
//
// PROTECTION RULE. Any call that may allocate (a constructor, allocCell,
// intern, makeString, appendStringByte, evalForm, readCell) may run the
// collector, which moves every cell. A native function that uses a cell
// reference after such a call must hold it in a variable registered with a
// GcRoot (declared next to the variable) or read it again from its Lisp
// stack slot. A copy taken before the call is stale after it. A GcRoot
// removes itself when its scope ends; records are strictly nested. Printing
// never allocates, so references may be printed without protection.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

// ---------------------------------------------------------------------------
// Checks of the checking builds (debug, stress, sanitizer): QUORVIN_CHECK
// aborts with the failed condition; in release builds it compiles to nothing
// and its condition is not evaluated.
#ifdef QUORVIN_CHECKING
[[noreturn]] void checkFailed(const char* condition, const char* file, int line);
#define QUORVIN_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : checkFailed(#condition, __FILE__, __LINE__))
#else
#define QUORVIN_CHECK(condition) static_cast<void>(0)
#endif

// ---------------------------------------------------------------------------
// References
//
// A Cell is a 32-bit reference: the byte offset of a cell from heapOrigin.
// heapOrigin lies two bytes before the first cell, so offset 0 (NIL) never
// names a cell and every cell sits at an even offset.
enum class Cell : std::uint32_t { Nil = 0 };
inline constexpr Cell NIL = Cell::Nil;

inline constexpr std::uint32_t cellOffset(Cell c) { return static_cast<std::uint32_t>(c); }
inline constexpr Cell cellAt(std::uint32_t offset) { return static_cast<Cell>(offset); }

enum CellType : std::uint8_t {
  Cons = 0,
  Symbol = 1,
  String = 2,
  Integer = 3,
  Real = 4,
  Subr = 5,
  Fsubr = 6,
  File = 7,
};

// ---------------------------------------------------------------------------
// Cell layout
//
//   +0  type   CellType in bits 0-6; bit 7 = forwarded (old copy during GC)
//   +1  size   bytes in the cell, header included (6..254)
//   +2  field 0   Cons: car      Symbol: value   String: block offset
//                 Integer: value  Real: 8-byte double at +2..+9
//                 Subr/Fsubr: index into nativeFunctions
//                 File: index into the stream table
//   +6  field 1   Cons: cdr      Symbol: property list
//   +10 field 2   Symbol: next symbol in the same oblist bucket
//   +14 name      Symbol: n name bytes, no terminator (size = 14 + n)
//
// A cell takes its size made even. Fields are unaligned and little-endian.
inline constexpr std::uint8_t forwardedBit = 0x80;
inline constexpr unsigned offType = 0;
inline constexpr unsigned offSize = 1;
inline constexpr unsigned offField0 = 2;
inline constexpr unsigned offField1 = 6;
inline constexpr unsigned offNext = 10;
inline constexpr unsigned offName = 14;

inline constexpr unsigned consSize = 10;
inline constexpr unsigned stringSize = 6;
inline constexpr unsigned integerSize = 6;
inline constexpr unsigned realSize = 10;
inline constexpr unsigned subrSize = 6;
inline constexpr unsigned fsubrSize = 6;
inline constexpr unsigned fileSize = 6;
inline constexpr unsigned symbolBaseSize = 14;
inline constexpr unsigned maxNameLength = 240;

static_assert(symbolBaseSize + maxNameLength == 254, "symbol size byte must fit");
static_assert(sizeof(Cell) == 4, "references are 32 bits");
static_assert(sizeof(double) == 8, "reals are IEEE doubles");

inline constexpr unsigned cellSpace(unsigned sizeByte) { return sizeByte + (sizeByte & 1u); }

// ---------------------------------------------------------------------------
// Cell heap
extern std::uint8_t* heapOrigin;  // reference 0 points here; heapBase = heapOrigin + 2
extern std::uint8_t* heapBase;
extern std::uint8_t* heapNext;
extern std::uint8_t* heapEnd;
extern std::uint8_t* toSpace;  // the copy area; non-null while the heap exists
extern std::size_t cellHeapSize;

inline std::uint8_t* cellAddress(Cell c) { return heapOrigin + cellOffset(c); }

inline std::uint32_t loadWord(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void storeWord(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }
inline Cell loadRef(const std::uint8_t* p) { return cellAt(loadWord(p)); }
inline void storeRef(std::uint8_t* p, Cell c) { storeWord(p, cellOffset(c)); }

inline std::uint8_t typeByte(Cell c) { return cellAddress(c)[offType]; }
inline std::uint8_t sizeByte(Cell c) { return cellAddress(c)[offSize]; }

// Type tests compare the whole type byte; NIL is false except for isAtom.
// Reference 0 (NIL) points at the padding in front of the first cell, whose
// first byte is nilTypeByte, a code no cell has: so typeByte(NIL) is
// defined and matches no type, and the tests need no separate NIL test.
inline constexpr std::size_t originPadding = 2;
inline constexpr std::uint8_t nilTypeByte = 0x7F;
inline bool hasType(Cell c, CellType t) { return typeByte(c) == t; }
inline bool isCons(Cell c) { return hasType(c, Cons); }
inline bool isSymbol(Cell c) { return hasType(c, Symbol); }
inline bool isString(Cell c) { return hasType(c, String); }
inline bool isInteger(Cell c) { return hasType(c, Integer); }
inline bool isReal(Cell c) { return hasType(c, Real); }
inline bool isNumber(Cell c) { return isInteger(c) || isReal(c); }
inline bool isSubr(Cell c) { return hasType(c, Subr); }
inline bool isFsubr(Cell c) { return hasType(c, Fsubr); }
inline bool isFile(Cell c) { return hasType(c, File); }
inline bool isAtom(Cell c) { return typeByte(c) != Cons; }
inline bool isForwarded(Cell c) { return (typeByte(c) & forwardedBit) != 0; }

// Field access. The caller has tested the type; the checking builds assert
// it, so that a stale or wrong reference stops the program at once instead
// of reading a plausible cell (references are offsets, which the
// sanitizers cannot see through). Release builds read the field directly.
inline Cell car(Cell c) {
  QUORVIN_CHECK(isCons(c));
  return loadRef(cellAddress(c) + offField0);
}
inline Cell cdr(Cell c) {
  QUORVIN_CHECK(isCons(c));
  return loadRef(cellAddress(c) + offField1);
}
inline void setCar(Cell c, Cell v) {
  QUORVIN_CHECK(isCons(c));
  storeRef(cellAddress(c) + offField0, v);
}
inline void setCdr(Cell c, Cell v) {
  QUORVIN_CHECK(isCons(c));
  storeRef(cellAddress(c) + offField1, v);
}

inline Cell symbolValue(Cell s) {
  QUORVIN_CHECK(isSymbol(s));
  return loadRef(cellAddress(s) + offField0);
}
inline Cell symbolPlist(Cell s) {
  QUORVIN_CHECK(isSymbol(s));
  return loadRef(cellAddress(s) + offField1);
}
inline Cell symbolNext(Cell s) {
  QUORVIN_CHECK(isSymbol(s));
  return loadRef(cellAddress(s) + offNext);
}
// Writes a symbol's value with no test of the symbol: start-up, binding and
// unbinding use it. Lisp-level assignment goes through setSymbolValue, which
// refuses the special symbols.
inline void setSymbolField(Cell s, Cell v) {
  QUORVIN_CHECK(isSymbol(s));
  storeRef(cellAddress(s) + offField0, v);
}
inline void setSymbolPlist(Cell s, Cell v) {
  QUORVIN_CHECK(isSymbol(s));
  storeRef(cellAddress(s) + offField1, v);
}
inline void setSymbolNext(Cell s, Cell v) {
  QUORVIN_CHECK(isSymbol(s));
  storeRef(cellAddress(s) + offNext, v);
}
inline std::size_t symbolNameLength(Cell s) {
  QUORVIN_CHECK(isSymbol(s));
  return sizeByte(s) - symbolBaseSize;
}
// Valid until the next allocation.
inline const char* symbolName(Cell s) {
  QUORVIN_CHECK(isSymbol(s));
  return reinterpret_cast<const char*>(cellAddress(s) + offName);
}

inline std::int32_t integerValue(Cell c) {
  QUORVIN_CHECK(isInteger(c));
  std::int32_t v;
  std::memcpy(&v, cellAddress(c) + offField0, sizeof v);
  return v;
}
inline double realValue(Cell c) {
  QUORVIN_CHECK(isReal(c));
  double v;
  std::memcpy(&v, cellAddress(c) + offField0, sizeof v);
  return v;
}
inline std::uint32_t nativeIndex(Cell c) {
  QUORVIN_CHECK(isSubr(c) || isFsubr(c));
  return loadWord(cellAddress(c) + offField0);
}
inline std::uint32_t fileIndex(Cell c) {
  QUORVIN_CHECK(isFile(c));
  return loadWord(cellAddress(c) + offField0);
}

// Allocation. allocCell(n) returns n fresh bytes (n even); may collect.
std::uint8_t* allocCell(std::size_t n);
void initHeap(std::size_t size);  // obtains both areas; error -1 when it cannot
void releaseHeap();

// The allocation fast path: n bytes when they fit without a collection,
// else null. Nothing can move in between, so a caller that gets space needs
// no protection. In the GC stress build every allocation takes the slow
// path, which collects first.
#ifdef QUORVIN_FUZZING
// The fuzzing build: called with the size of every cell allocated, when set
// (cell_budget.h).
extern void (*cellAllocatedHook)(std::size_t n);
#endif
inline std::uint8_t* allocWithoutCollecting(std::size_t n) {
#ifdef QUORVIN_GC_STRESS
  (void)n;
  return nullptr;
#else
  if (static_cast<std::size_t>(heapEnd - heapNext) < n) return nullptr;
  std::uint8_t* p = heapNext;
  heapNext += n;
#ifdef QUORVIN_FUZZING
  if (cellAllocatedHook != nullptr) cellAllocatedHook(n);
#endif
  return p;
#endif
}
inline Cell cellAtAddress(const std::uint8_t* p) {
  return cellAt(static_cast<std::uint32_t>(p - heapOrigin));
}

// Constructors: each may collect. The fast paths are a few instructions,
// always inlined: the evaluator's hottest paths make numbers and pairs.
Cell makeConsCollecting(Cell car, Cell cdr);
Cell makeIntegerCollecting(std::int32_t value);
Cell makeRealCollecting(double value);

// Each constructor writes its cell through one of these, on the inline fast
// path and on the collecting slow path alike.
inline void writeCellHeader(std::uint8_t* p, CellType type, unsigned size) {
  p[offType] = type;
  p[offSize] = static_cast<std::uint8_t>(size);
}
inline Cell writeCons(std::uint8_t* p, Cell carValue, Cell cdrValue) {
  writeCellHeader(p, Cons, consSize);
  storeRef(p + offField0, carValue);
  storeRef(p + offField1, cdrValue);
  return cellAtAddress(p);
}
inline Cell writeInteger(std::uint8_t* p, std::int32_t value) {
  writeCellHeader(p, Integer, integerSize);
  std::memcpy(p + offField0, &value, sizeof value);
  return cellAtAddress(p);
}
inline Cell writeReal(std::uint8_t* p, double value) {
  writeCellHeader(p, Real, realSize);
  std::memcpy(p + offField0, &value, sizeof value);
  return cellAtAddress(p);
}

[[gnu::always_inline]] inline Cell makeCons(Cell carValue, Cell cdrValue) {
  std::uint8_t* p = allocWithoutCollecting(consSize);
  return p == nullptr ? makeConsCollecting(carValue, cdrValue) : writeCons(p, carValue, cdrValue);
}
[[gnu::always_inline]] inline Cell makeInteger(std::int32_t value) {
  std::uint8_t* p = allocWithoutCollecting(integerSize);
  return p == nullptr ? makeIntegerCollecting(value) : writeInteger(p, value);
}
[[gnu::always_inline]] inline Cell makeReal(double value) {
  std::uint8_t* p = allocWithoutCollecting(realSize);
  return p == nullptr ? makeRealCollecting(value) : writeReal(p, value);
}
Cell makeString(std::size_t length);  // length counts the terminating NUL
Cell makeSubr(std::uint32_t nativeFunction);
Cell makeFsubr(std::uint32_t nativeFunction);
Cell makeFile(std::uint32_t stream);

// Two's-complement absolute value; -2147483648 gives -2147483648.
std::int32_t absInteger(std::int32_t value);

// ---------------------------------------------------------------------------
// GcRoot: protects one native variable that holds a reference.
struct GcRoot;
extern GcRoot* gcRootChain;

struct GcRoot {
  GcRoot* previous;
  Cell* address;

  explicit GcRoot(Cell& variable) noexcept : previous(gcRootChain), address(&variable) {
    gcRootChain = this;
  }
  // Records are strictly nested: the one removed is the head of the chain.
  ~GcRoot() {
    QUORVIN_CHECK(gcRootChain == this);
    gcRootChain = previous;
  }
  GcRoot(const GcRoot&) = delete;
  GcRoot& operator=(const GcRoot&) = delete;
};

// ---------------------------------------------------------------------------
// ListBuilder: builds a list front to back, one new pair at the end for each
// element. It holds its head and tail in GcRoots of its own, so the list
// survives the collections that its pairs (or the caller's evaluations in
// between) may start; like every GcRoot it is strictly nested.
class ListBuilder {
 public:
  ListBuilder() = default;
  // Appends after `first`, a pair of the caller's: the list built is the
  // cdr of `first`, and list() gives `first` itself.
  explicit ListBuilder(Cell first) : head_(first), tail_(first) {}
  ListBuilder(const ListBuilder&) = delete;
  ListBuilder& operator=(const ListBuilder&) = delete;

  // Adds a pair holding `value` at the end (may collect; `value` needs no
  // protection of the caller's for this call).
  void append(Cell value) {
    const Cell pair = makeCons(value, NIL);
    if (tail_ == NIL) {
      head_ = pair;
    } else {
      setCdr(tail_, pair);
    }
    tail_ = pair;
  }
  // Ends the list in `last` instead of NIL (a dotted list); with no element
  // yet the list is `last` itself. Never allocates.
  void endWith(Cell last) {
    if (tail_ == NIL) {
      head_ = last;
    } else {
      setCdr(tail_, last);
    }
  }
  // The list so far: NIL when nothing was appended.
  Cell list() const { return head_; }

 private:
  Cell head_ = NIL;
  Cell tail_ = NIL;
  GcRoot headRoot_{head_};
  GcRoot tailRoot_{tail_};
};

// ---------------------------------------------------------------------------
// Special symbols: the first six cells of every heap, in this order.
extern Cell symUndefined, symT, symLambda, symDot, symEof, symQuote;

// A symbol is special when it lies at or below QUOTE.
inline bool isSpecialSymbol(Cell s) { return cellOffset(s) <= cellOffset(symQuote); }

// ---------------------------------------------------------------------------
// Symbol table
inline constexpr unsigned oblistSize = 79;
extern Cell oblistBuckets[oblistSize];

unsigned symbolHash(const char* name, std::size_t length);
Cell findSymbol(const char* name, std::size_t length);  // never allocates
// Makes a new symbol (error 18 above 240 bytes). The name must not lie in
// the cell heap or the string heap.
Cell intern(const char* name, std::size_t length);
// findSymbol, then intern when there is none. Same rule for the name.
Cell findOrIntern(const char* name, std::size_t length);
// The index beside the chains (symbols.cpp), in native memory outside the
// heap. The collector brings it up to date once the chains are rebuilt and
// the new heap is in place, with the forwarding addresses still in the area
// it collected (or from the chains while a name is carried twice); it never
// allocates then. releaseSymbolIndex
// forgets it with the heap. The index's memory comes from
// symbolIndexAllocate (malloc; tests make it fail); without it, lookups
// walk the chains.
void updateSymbolIndex(const std::uint8_t* collected);
void releaseSymbolIndex();
bool symbolIndexActive();
extern void* (*symbolIndexAllocate)(std::size_t bytes);
// Checking builds: aborts unless the index finds, for every name in the
// chains, the symbol the chain walk finds, and holds nothing else.
void verifySymbolIndex();
// Makes the six special symbols, the first cells of a new heap, each but
// QUOTE its own value.
void makeSpecialSymbols();

// ---------------------------------------------------------------------------
// String heap
//
// StringBlock: +0 owner (reference to its String cell), +4 length of the
// whole block including this 8-byte header, +8 the NUL-terminated text.
inline constexpr unsigned blockHeaderSize = 8;
// The block field of a String cell whose block is still being obtained.
inline constexpr std::uint32_t noBlock = 0xFFFFFFFFu;
extern std::uint8_t* stringHeapBase;
extern std::uint8_t* stringHeapNext;
extern std::uint8_t* stringHeapEnd;
extern std::size_t stringHeapSize;

void initStringHeap(std::size_t size);
void releaseStringHeap();
// Returns the offset of a new block owned by `cell` (which is protected and
// may move; the owner recorded is its address afterwards).
std::uint32_t allocStringSpace(Cell& cell, std::size_t length);
// Appends one byte to the newest block, owned by `string`; may collect.
void appendStringByte(Cell string, std::uint8_t byte);
// The collector's last step: slides the blocks of the surviving strings
// together and points each owner (found through the forwarding of the old
// heap) at its block's new offset.
void compactStringHeap(std::uint8_t* oldOrigin, std::uint8_t* newOrigin);

inline std::uint32_t stringBlock(Cell s) {
  QUORVIN_CHECK(isString(s));
  return loadWord(cellAddress(s) + offField0);
}
// Valid until the next allocation.
inline char* stringText(Cell s) {
  return reinterpret_cast<char*>(stringHeapBase + stringBlock(s) + blockHeaderSize);
}

// EQL: the same cell, NIL on both sides, or two atoms of one type with
// equal contents (numbers by value, strings by their text).
inline bool cellEql(Cell a, Cell b) {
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
// Makes a String holding a copy of the given bytes (which must not lie in
// the cell heap or the string heap).
Cell makeStringFrom(const char* text, std::size_t length);

// ---------------------------------------------------------------------------
// Garbage collector
// Moves every live cell into the copy area, which becomes the heap.
void collectGarbage();
extern std::uint64_t collectionCount;
// Checking builds: walks the heap and aborts with a message on any broken
// invariant of the heap, the oblist, the string heap or the roots.
void verifyHeap();
// Called at the end of every collection, while the old copies still carry
// their forwarding addresses: a higher layer that keeps references outside
// the heap without keeping the cells alive (weak references) registers
// here and brings them up to date with survivorOf. It must not allocate.
extern void (*afterCollectionHook)();
// The same for the table of where lists read from files began (io).
extern void (*sourcePlacesHook)();
// Called by every collection (and by the verifier) with a visitor for each
// reference a higher layer keeps alive outside GcRoots, the Lisp stack and
// the oblist: the visitor keeps the cell alive and brings the reference up
// to date. It must not allocate.
using RootVisitor = void (*)(Cell*);
extern void (*extraRootsHook)(RootVisitor visit);
// The same for the embedding layer's handles, a second set of roots beside
// the prepared code's.
extern void (*handleRootsHook)(RootVisitor visit);
// During afterCollectionHook: the new reference of a cell of the heap just
// collected, or NIL when nothing kept it alive.
Cell survivorOf(Cell old);
// Set by start-up once the built-ins are bound: in the GC stress build every
// allocation then collects first.
extern bool gcStressActive;


// ---------------------------------------------------------------------------
// Native functions
//
// Subr and Fsubr cells index this table. A Subr receives the argument count
// and the first of its argument slots on the Lisp stack; an Fsubr receives
// its unevaluated argument list. Index 0 is unused so that no cell prints as
// a null pointer; names bound to one function (NOT, NULL) share its index.
using SubrFn = Cell (*)(int count, Cell* args);
using FsubrFn = Cell (*)(Cell args);

// The argument counts a Subr accepts, checked after its arguments are
// evaluated and before it runs. anyCount: the Subr checks its own.
inline constexpr std::uint8_t anyCount = 0xFF;

struct NativeFunction {
  SubrFn subr;
  FsubrFn fsubr;
  std::uint8_t minimumCount;
  std::uint8_t maximumCount;
  // A count in the range that answers the check with one comparison: the
  // one count of a Subr that takes one, else the count nearest 2.
  std::uint8_t usualCount;
};
inline constexpr std::uint8_t usualCountIn(std::uint8_t minimum, std::uint8_t maximum) {
  return minimum > 2 ? minimum : maximum < 2 ? maximum : 2;
}
// The built-ins and up to 128 functions registered by a host program.
inline constexpr std::size_t nativeFunctionCapacity = 256;
extern NativeFunction nativeFunctions[nativeFunctionCapacity];
extern std::uint32_t nativeFunctionCount;
// Adds a native function to the table, unless it is there already (every
// name bound to one function shares its entry, and must give it the same
// counts), and gives its index.
std::uint32_t addNativeFunction(const NativeFunction& function);

// ---------------------------------------------------------------------------
// Errors
//
// Every failure raises an Error. Codes below 0 are fatal, 0 asks to end the
// program, codes above 0 are ordinary errors that a catcher reports. The one
// table below gives each code its name and its message.
#define QUORVIN_ERRORS(X)                                                      \
  X(errOutOfMemory, -7, "Out of memory")                                       \
  X(errFailedStringHeap, -6, "Failed to allocate string heap")                 \
  X(errCorruptedStack, -5, "Corrupted lisp stack")                             \
  X(errOutOfStack, -4, "Out of stack space")                                   \
  X(errOutOfHeap, -3, "Out of heap space")                                     \
  X(errFailedStack, -2, "Failed to allocate stack")                            \
  X(errFailedHeap, -1, "Failed to allocate heap")                              \
  X(errExit, 0, nullptr)                                                       \
  X(errProgrammed, 1, "Programmed error")                                      \
  X(errArgumentCount, 2, "Incorrect number of arguments to function")          \
  X(errListExpected, 3, "List argument expected")                              \
  X(errNumericExpected, 4, "Numeric argument expected")                        \
  X(errIntegerExpected, 5, "Integer argument expected")                        \
  X(errRealExpected, 6, "Real argument expected")                              \
  X(errSymbolExpected, 7, "Symbol argument expected")                          \
  X(errStringExpected, 8, "String argument expected")                          \
  X(errFileExpected, 9, "File argument expected")                              \
  X(errAtomExpected, 10, "Atomic argument expected")                           \
  X(errIllegalFunction, 11, "Illegal function")                                \
  X(errIllegalFormal, 12, "Illegal formal argument")                           \
  X(errSpecialSymbol, 13, "Cannot change value of special symbol")             \
  X(errBadAlist, 14, "Badly formed association list")                          \
  X(errBadPlist, 15, "Badly formed property list")                             \
  X(errNullLoop, 16, "Aborted null loop")                                      \
  X(errOutOfStringSpace, 17, "Out of string space")                            \
  X(errNameTooLong, 18, "Symbol name too long")                                \
  X(errTooManyArguments, 19, "Too many arguments for stack frame")             \
  X(errNotFloat, 20, "Cannot interpret string as float")                       \
  X(errNotInteger, 21, "Cannot interpret string as integer")                   \
  X(errSymbolOrNumber, 22, "Symbol or numeric argument expected")              \
  X(errInterrupt, 23, "User interrupt")                                        \
  X(errBadLetBinding, 24, "Badly formed binding in LET")                       \
  X(errIllegalAscii, 25, "Illegal ASCII value")                                \
  X(errStringTooLong, 26, "String too long")                                   \
  X(errSymbolNumberOrList, 27, "Symbol, numeric or list argument expected")    \
  X(errMathsDomain, 30, "Maths - domain error")                                \
  X(errMathsSingular, 31, "Maths - result singular")                           \
  X(errMathsOverflow, 32, "Maths - result overflow")                           \
  X(errMathsUnderflow, 33, "Maths - result underflow")                         \
  X(errMathsInaccurate, 34, "Maths - result inaccurate")                       \
  X(errMathsInvalid, 35, "Maths - invalid operation")                          \
  X(errEofAfterEscape, 40, "EOF after reading escape character")               \
  X(errEofInString, 41, "EOF inside string")                                   \
  X(errIllegalStringChar, 42, "Illegal character inside string")               \
  X(errUnexpectedClose, 43, "Unexpected close parenthesis")                    \
  X(errEofInList, 44, "EOF inside list")                                       \
  X(errMissingClose, 45, "Missing close parenthesis")                          \
  X(errListToPatom, 46, "List argument to patom")                              \
  X(errTokenTooLong, 47, "Input token exceeds buffer size (241 characters)")   \
  X(errIllegalReadMacro, 48, "Illegal read macro")

enum ErrorCode : std::int32_t {
#define QUORVIN_ERROR_CODE(name, code, text) name = (code),
  QUORVIN_ERRORS(QUORVIN_ERROR_CODE)
#undef QUORVIN_ERROR_CODE
};

struct Error {
  std::int32_t code;
  std::optional<std::string> message;  // shown instead of the code's message
  // Where it happened, when it happened while a file was being loaded: the
  // innermost file and the line on which the form read from it begins.
  // Filled in by the loader it passes through first; line 0 means nowhere.
  std::string sourceFile = {};
  std::int32_t sourceLine = 0;
};

// A fatal error (code below 0) is reported where it is raised and ends the
// process: no catcher takes it, so the native stack is not unwound. Where
// fatalErrorsUnwind is set (in-process tests, fuzzing) it is thrown instead.
extern bool fatalErrorsUnwind;
[[noreturn]] void raiseError(std::int32_t code);
[[noreturn]] void raiseError(std::int32_t code, std::string message);
[[noreturn]] void raiseError(Error&& error);
// The table message for a code; "Error number %d" for codes without one,
// empty for 0.
std::string errorMessage(std::int32_t code);
// Writes "\nFatal: <text>" (or has fatalReportHook write the report) and
// ends the process with status minus the code, at most 255.
[[noreturn]] void reportFatalError(std::int32_t code, const std::optional<std::string>& message);
// The normal end of the process: flushes output, releases the three areas
// and ends with `status`. When any write to standard output has failed
// (its error indicator is set, or the failure was noted), it
// says so on standard error and ends with status 74 instead.
[[noreturn]] void exitInterpreter(int status);
inline constexpr int lostOutputStatus = 74;
// Flushes standard output, remembering why the first failed flush failed
// (for the report of lost output). Everything flushes it through this.
void flushStandardOutput();
// Remembers a failed write to standard output whose error indicator the
// caller then clears: the end of the process reports it as lost output all
// the same, naming the first failure's error.
void noteStandardOutputFailure(int error);
bool standardOutputFailureNoted();
// Called before a fatal report is written and before the process ends: the
// layer that buffers output registers its flush here.
extern void (*flushOutputHook)();
// When set, writes the report of a fatal error in place of the default
// "\nFatal: <text>" on standard output (script mode, the location note).
extern void (*fatalReportHook)(std::int32_t code, const std::string& text);

// Catchers: the GcRoot records of the abandoned native frames removed
// themselves as the error unwound them, so the chain is back at the head the
// catcher saved. This restores it there, asserting that nothing was left.
inline void restoreGcRootChain(GcRoot* savedHead) {
  QUORVIN_CHECK(gcRootChain == savedHead);
  gcRootChain = savedHead;
}

// ---------------------------------------------------------------------------
// Growing areas (growth.cpp)
//
// Off unless asked for: then every area keeps the size it was created with.
// On (--grow; script mode without a size switch; the library's `grow`
// option), the cell heap, the string heap and the Lisp stack start at their
// sizes and grow when a program needs more, up to a limit on the three
// together, both halves of the cell heap counted. An area grows in place:
// it is a reservation of address space as large as it may ever become, of
// which the part in use is accessible, so nothing in it ever moves. After
// every collection the live data fill at most 1/liveShareDivisor of the
// cell heap and of the string heap, as far as the limit allows; the Lisp
// stack doubles when it is full. At the limit the exhaustion errors are
// those of fixed areas (-3, -4, 17).
inline constexpr std::size_t liveShareDivisor = 3;
// References and string block offsets are 32 bits: each half of the cell
// heap, and the string heap, stay below 4 GiB whatever the limit.
inline constexpr std::size_t areaCeiling = 0xFFFF0000u;
// The Lisp stack grows to a 64th of the limit, at most to this (its
// starting size when that is larger); the native stack is sized for it.
inline constexpr std::size_t lispStackGrowthCeiling = std::size_t{16} << 20;
// The command-line switch that sets the limit, for messages that suggest
// raising it.
inline constexpr const char* memoryLimitSwitch = "--max-memory";

struct AreaGrowth {
  bool enabled;
  std::size_t limit;  // bytes: the three areas together
};
// Set before the areas are created; kept until set again.
void setAreaGrowth(bool enabled, std::size_t limit);
// Whether the areas grow, and up to which limit.
AreaGrowth areaGrowth();
// Half of the machine's physical memory (1 GiB when it cannot be known),
// and at most a quarter of a cap on the address space.
std::size_t defaultMemoryLimit();
// The size the Lisp stack may reach: its size when the areas do not grow.
std::size_t lispStackCeiling();
// The same for a stack starting at `start` bytes under the limit given.
std::size_t lispStackCeilingFor(bool grows, std::size_t start, std::size_t limit);

// The growing areas' own means of obtaining and releasing their memory;
// null when the reservation cannot be had. Used by the areas' init and
// release functions when growth is on.
std::uint8_t* reserveCellHalves(std::size_t size, std::uint8_t*& other);
void releaseCellHalves();
std::uint8_t* reserveStringHeap(std::size_t size);
void releaseReservedStringHeap();
Cell* reserveLispStack(std::size_t slots);
void releaseReservedLispStack();
// Whether the area now in place was reserved (so grows, and is released
// by the functions above).
bool cellHeapReserved();
bool stringHeapReserved();
bool lispStackReserved();

// Slow paths. Each returns whether the area now has the room, false at
// once when the areas do not grow.
// After a collection, with the new heap in place: the fraction policy.
void growAreasAfterCollection();
// At least `bytes` free in the cell heap at heapNext.
bool growCellHeap(std::size_t bytes);
// More than `bytes` free in the string heap at stringHeapNext, after a
// collection.
bool growStringHeap(std::size_t bytes);
// The same before a collection, when one would not be worth its cost yet:
// a collection copies every live cell, so while the strings made since the
// last one are few beside what it kept, the string heap grows instead.
bool growStringHeapInsteadOfCollecting(std::size_t bytes);
// At least `words` free slots on the Lisp stack; error -4 when there are
// not and cannot be.
[[gnu::cold, gnu::noinline]] void makeLispStackRoom(std::size_t words);

// ---------------------------------------------------------------------------
// The Lisp stack: its area and the layout of its frames
//
// A frame is a header word, the form, then slots, all 4 bytes wide:
//   word 0: link (bits 0-15, bytes back to the previous frame's start),
//           count (bits 16-23), kind (bits 24-31)
//   word 1: form (NIL for LET and SLET)
//   word 2..: slots. An argument frame has `count` slots; a binding frame
//           has `count` pairs (symbol, saved value), a NIL symbol marking a
//           pair not bound yet; a nospread frame has one pair followed by
//           the parameter's saved property list.
enum FrameKind : std::uint8_t { argumentFrame = 0, bindingFrame = 1, nospreadFrame = 2 };
inline constexpr unsigned frameHeaderSlots = 2;
inline constexpr unsigned maxFrameCount = 255;

extern std::size_t lispStackSize;
extern Cell* lispStackBase;
extern Cell* lispStackTop;
extern Cell* lispStackEnd;
extern Cell* currentFrame;

void initLispStack(std::size_t size);  // error -2 when it cannot be obtained
void releaseLispStack();

inline Cell frameHeaderWord(std::uint32_t link, unsigned count, FrameKind kind) {
  return cellAt(link | (static_cast<std::uint32_t>(count) << 16) | (static_cast<std::uint32_t>(kind) << 24));
}
inline std::uint32_t frameHeader(const Cell* f) { return cellOffset(f[0]); }
inline std::uint32_t frameLink(const Cell* f) { return frameHeader(f) & 0xFFFFu; }
inline unsigned frameCount(const Cell* f) { return (frameHeader(f) >> 16) & 0xFFu; }
inline unsigned frameKind(const Cell* f) { return frameHeader(f) >> 24; }
inline Cell frameForm(const Cell* f) { return f[1]; }
inline Cell* frameSlots(Cell* f) { return f + frameHeaderSlots; }
inline const Cell* frameSlots(const Cell* f) { return f + frameHeaderSlots; }
// The frame below `f`; `f` itself for the bottom frame.
inline Cell* previousFrame(Cell* f) { return f - frameLink(f) / sizeof(Cell); }
// The slots that hold cells: every slot of an argument frame, both of each
// pair of a binding frame, the pair and the saved property list of a
// nospread frame.
inline unsigned frameSlotCount(const Cell* f) {
  switch (frameKind(f)) {
    case bindingFrame:
      return 2 * frameCount(f);
    case nospreadFrame:
      return 3;
    default:
      return frameCount(f);
  }
}
inline void setFrameCount(Cell* f, unsigned n) {
  f[0] = cellAt((frameHeader(f) & 0xFF00FFFFu) | (n << 16));
}
inline void setFrameKind(Cell* f, FrameKind kind) {
  f[0] = cellAt((frameHeader(f) & 0x00FFFFFFu) | (static_cast<std::uint32_t>(kind) << 24));
}
// One more slot or pair counted in `f`'s header, whose count is below
// maxFrameCount: one addition, which cannot carry into the kind.
inline void countOneMore(Cell* f) {
  QUORVIN_CHECK(frameCount(f) < maxFrameCount);
  f[0] = cellAt(frameHeader(f) + (1u << 16));
}
// The link of a frame that starts at `f` over the frame `below`.
inline std::uint32_t frameLinkOver(const Cell* f, const Cell* below) {
  return static_cast<std::uint32_t>((f - below) * sizeof(Cell));
}

// ---------------------------------------------------------------------------
// The interrupt flag: set by the interrupt key's handler (and by the line
// editor and the fuzzing watchdog, on other threads), tested and cleared by
// the interpreter at every evaluation step.
extern std::atomic<std::uint8_t> interruptFlag;
static_assert(std::atomic<std::uint8_t>::is_always_lock_free, "the signal handler writes it");

// The flag as the test at every evaluation step reads it. A relaxed atomic
// load is all the test needs, but GCC treats one as a barrier to the memory
// reads around it (every heap byte read before it is read again after),
// which costs the evaluator up to 2 % of its instructions. On x86 an aligned
// byte load is atomic, so there the flag is read by one instruction that
// the compiler sees as reading the flag and nothing else.
inline std::uint8_t interruptFlagValue() {
#if defined(__x86_64__) || defined(__i386__)
  // Zero-extended into a whole register: a byte register written alone
  // would depend on the register's previous value.
  std::uint32_t value;
  asm volatile("movzbl %1, %0" : "=r"(value) : "m"(interruptFlag));
  return static_cast<std::uint8_t>(value);
#else
  return interruptFlag.load(std::memory_order_relaxed);
#endif
}

// Turns a pending interrupt into error 23 (and clears the flag). evalForm
// does this at every step; native loops whose length the user's data
// decide do it too.
inline void pollInterrupt() {
  if (interruptFlagValue() != 0) {
    interruptFlag.store(0, std::memory_order_relaxed);
    raiseError(errInterrupt);
  }
}

// ---------------------------------------------------------------------------
// Native stack guard: raises error -4 when native recursion runs too deep.
extern const char* nativeStackLimit;
[[noreturn]] void nativeStackExhausted();
// WebAssembly keeps most locals off the stack that the frame address
// measures, so that a recursion may go deep without moving it: there each
// guarded level leaves a few bytes on that stack, and the measure grows
// with the depth. Elsewhere this is nothing.
#if defined(__EMSCRIPTEN__)
#define QUORVIN_STACK_FOOTPRINT() \
  volatile char stackFootprint[16];  \
  stackFootprint[0] = 0
#define QUORVIN_GUARD_INLINE [[gnu::always_inline]]
#else
#define QUORVIN_STACK_FOOTPRINT() static_cast<void>(0)
#define QUORVIN_GUARD_INLINE
#endif
QUORVIN_GUARD_INLINE inline void checkNativeStack() {
  QUORVIN_STACK_FOOTPRINT();
  if (static_cast<const char*>(__builtin_frame_address(0)) < nativeStackLimit) {
    nativeStackExhausted();
  }
}

// Small helpers shared above the core.
inline Cell truth(bool value) { return value ? symT : NIL; }
// A decimal digit, for a byte given as char, unsigned char or int (a byte
// read from a stream, or endOfInput).
inline constexpr bool isDigit(int c) { return c >= '0' && c <= '9'; }
