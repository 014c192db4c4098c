// Core data and memory: the cell layout, the cell heap, GcRoot, the symbol
// table, the string heap, the collector and the table of built-ins.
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

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Unchecked field access: the caller has tested the type.
inline Cell car(Cell c) { return loadRef(cellAddress(c) + offField0); }
inline Cell cdr(Cell c) { return loadRef(cellAddress(c) + offField1); }
inline void setCar(Cell c, Cell v) { storeRef(cellAddress(c) + offField0, v); }
inline void setCdr(Cell c, Cell v) { storeRef(cellAddress(c) + offField1, v); }

inline Cell symbolValue(Cell s) { return loadRef(cellAddress(s) + offField0); }
inline Cell symbolPlist(Cell s) { return loadRef(cellAddress(s) + offField1); }
inline Cell symbolNext(Cell s) { return loadRef(cellAddress(s) + offNext); }
inline void setSymbolField(Cell s, Cell v) { storeRef(cellAddress(s) + offField0, v); }
inline void setSymbolPlist(Cell s, Cell v) { storeRef(cellAddress(s) + offField1, v); }
inline void setSymbolNext(Cell s, Cell v) { storeRef(cellAddress(s) + offNext, v); }
inline std::size_t symbolNameLength(Cell s) { return sizeByte(s) - symbolBaseSize; }
// Valid until the next allocation.
inline const char* symbolName(Cell s) {
  return reinterpret_cast<const char*>(cellAddress(s) + offName);
}

inline std::int32_t integerValue(Cell c) {
  std::int32_t v;
  std::memcpy(&v, cellAddress(c) + offField0, sizeof v);
  return v;
}
inline double realValue(Cell c) {
  double v;
  std::memcpy(&v, cellAddress(c) + offField0, sizeof v);
  return v;
}
inline std::uint32_t nativeIndex(Cell c) { return loadWord(cellAddress(c) + offField0); }
inline std::uint32_t fileIndex(Cell c) { return loadWord(cellAddress(c) + offField0); }

// Allocation. allocCell(n) returns n fresh bytes (n even); may collect.
std::uint8_t* allocCell(std::size_t n);
void initHeap(std::size_t size);  // obtains both areas, then initSymbols
void releaseHeap();

// The allocation fast path: n bytes when they fit without a collection,
// else null. Nothing can move in between, so a caller that gets space needs
// no protection. In the GC stress build every allocation takes the slow
// path, which collects first.
inline std::uint8_t* allocWithoutCollecting(std::size_t n) {
#ifdef QUORVIN_GC_STRESS
  (void)n;
  return nullptr;
#else
  if (static_cast<std::size_t>(heapEnd - heapNext) < n) return nullptr;
  std::uint8_t* p = heapNext;
  heapNext += n;
  return p;
#endif
}
inline Cell cellAtAddress(const std::uint8_t* p) {
  return cellAt(static_cast<std::uint32_t>(p - heapOrigin));
}

// Constructors: each may collect.
Cell makeConsCollecting(Cell car, Cell cdr);
Cell makeIntegerCollecting(std::int32_t value);
Cell makeRealCollecting(double value);

inline Cell makeCons(Cell carValue, Cell cdrValue) {
  std::uint8_t* p = allocWithoutCollecting(consSize);
  if (p == nullptr) return makeConsCollecting(carValue, cdrValue);
  p[offType] = Cons;
  p[offSize] = consSize;
  storeRef(p + offField0, carValue);
  storeRef(p + offField1, cdrValue);
  return cellAtAddress(p);
}
inline Cell makeInteger(std::int32_t value) {
  std::uint8_t* p = allocWithoutCollecting(integerSize);
  if (p == nullptr) return makeIntegerCollecting(value);
  p[offType] = Integer;
  p[offSize] = integerSize;
  std::memcpy(p + offField0, &value, sizeof value);
  return cellAtAddress(p);
}
inline Cell makeReal(double value) {
  std::uint8_t* p = allocWithoutCollecting(realSize);
  if (p == nullptr) return makeRealCollecting(value);
  p[offType] = Real;
  p[offSize] = realSize;
  std::memcpy(p + offField0, &value, sizeof value);
  return cellAtAddress(p);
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
  ~GcRoot() { gcRootChain = previous; }
  GcRoot(const GcRoot&) = delete;
  GcRoot& operator=(const GcRoot&) = delete;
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
// heap. The collector rebuilds it from the chains once they are rebuilt
// and the new heap is in place; it never allocates then. releaseSymbolIndex
// forgets it with the heap. The index's memory comes from
// symbolIndexAllocate (malloc; tests make it fail); without it, lookups
// walk the chains.
void rebuildSymbolIndex();
void releaseSymbolIndex();
bool symbolIndexActive();
extern void* (*symbolIndexAllocate)(std::size_t bytes);
// Checking builds: aborts unless the index finds, for every name in the
// chains, the symbol the chain walk finds, and holds nothing else.
void verifySymbolIndex();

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
// Appends one byte to the newest block, owned by `string`.
void appendStringByte(Cell string, std::uint8_t byte);
void compactStringHeap(std::uint8_t* oldOrigin, std::uint8_t* newOrigin);

inline std::uint32_t stringBlock(Cell s) { return loadWord(cellAddress(s) + offField0); }
// Valid until the next allocation.
inline char* stringText(Cell s) {
  return reinterpret_cast<char*>(stringHeapBase + stringBlock(s) + blockHeaderSize);
}
// Makes a String holding a copy of the given bytes (which must not lie in
// the cell heap or the string heap).
Cell makeStringFrom(const char* text, std::size_t length);

// ---------------------------------------------------------------------------
// Garbage collector
void collectGarbage();
extern std::uint64_t collectionCount;
// Checking builds: walks the heap and aborts with a message on any broken
// invariant of the heap, the oblist, the string heap or the roots.
void verifyHeap();
// Set once start-up has bound the built-ins: in the GC stress build every
// allocation then collects first.
extern bool gcStressActive;

// ---------------------------------------------------------------------------
// Built-in functions
//
// A Subr receives the argument count and the first of its argument slots on
// the Lisp stack; an Fsubr receives its unevaluated argument list.
using SubrFn = Cell (*)(int count, Cell* args);
using FsubrFn = Cell (*)(Cell args);

enum class BuiltinKind : std::uint8_t { SubrKind, FsubrKind };

struct Builtin {
  const char* name;
  BuiltinKind kind;
  SubrFn subr;
  FsubrFn fsubr;
};

// Every built-in, QUOTE first, then the others in start-up order.
inline constexpr std::size_t builtinCount = 104;
extern const Builtin builtins[builtinCount];

// Native function table: index 0 is unused so that no cell prints as a null
// pointer; functions shared by two names (NOT, NULL) share one index.
struct NativeFunction {
  SubrFn subr;
  FsubrFn fsubr;
};
extern NativeFunction nativeFunctions[builtinCount + 1];
extern std::uint32_t nativeFunctionCount;

void initSymbols();

// ---------------------------------------------------------------------------
// Start-up settings and the interrupt flag.
extern std::size_t lispStackSize;
extern volatile std::sig_atomic_t interruptFlag;
