// The oblist: 79 bucket chains of symbols linked through their next field,
// and beside them an index that finds a name without walking a chain.
//
// The chains are the table: their order is what OBLIST lists, and the
// collector rebuilds them from the survivors. The index only answers
// lookups faster. It is an open-addressing table (linear probing) of
// (name hash, cell offset) pairs in native memory outside the cell heap,
// so it changes neither the heap's nor the string heap's arithmetic: every
// symbol that intern makes is entered; the collector, which moves symbols
// and drops some, has it rebuilt from the chains of survivors. For a name
// carried by several symbols it holds the one that comes first in its
// chain, the newest, which is the one the chain walk finds.
//
// The table is kept at most half full and grows in intern, never in the
// collector: a rebuild enters at most as many symbols as were there before,
// so it never needs more room and cannot fail. When native memory for a
// larger table cannot be had, the index is dropped and lookups walk the
// chains; intern tries again to build it once the oblist has doubled.
#include <cstdio>
#include <cstdlib>

#include "core/core.h"

Cell oblistBuckets[oblistSize] = {};

namespace {
void* allocateWithMalloc(std::size_t bytes) { return std::malloc(bytes); }
}  // namespace

void* (*symbolIndexAllocate)(std::size_t bytes) = allocateWithMalloc;

namespace {
struct IndexSlot {
  std::uint32_t hash;
  std::uint32_t offset;  // of the symbol's cell; 0 (never a cell) for an empty slot
};

constexpr std::size_t minimumCapacity = 256;

IndexSlot* slots = nullptr;  // null: no index (none built yet, or dropped)
std::size_t capacity = 0;    // a power of two
std::size_t used = 0;        // slots that hold a symbol
std::size_t symbolCount = 0;  // symbols in the chains
std::size_t retryAt = 0;      // the symbol count at which to build a dropped index again
bool shrinkWanted = false;    // most symbols have gone since the table grew

inline std::uint64_t load64(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline std::uint64_t load32(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline std::uint64_t byteAt(const char* p, std::size_t i) { return static_cast<unsigned char>(p[i]); }

// The last 1 to 8 bytes of a name as one word: a function of those bytes
// that tells any two texts of the same length apart, read with loads of a
// fixed size that stay inside the text (they may overlap).
inline std::uint64_t tailWord(const char* p, std::size_t n) {
  if (n >= 4) return load32(p) | load32(p + n - 4) << 32;
  return byteAt(p, 0) | byteAt(p, n / 2) << 8 | byteAt(p, n - 1) << 16;
}

// A hash of the name eight bytes at a time, mixed so that the low bits,
// which pick the slot, depend on every byte and on the length.
std::uint32_t nameHash(const char* name, std::size_t length) {
  std::uint64_t h = 0x9E3779B97F4A7C15u ^ length;
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    h = (h ^ load64(name + i)) * 0xBF58476D1CE4E5B9u;
    h ^= h >> 31;
  }
  if (i < length) h = (h ^ tailWord(name + i, length - i)) * 0xBF58476D1CE4E5B9u;
  h ^= h >> 29;
  h *= 0x94D049BB133111EBu;
  return static_cast<std::uint32_t>(h >> 32);
}

bool hasName(std::uint32_t offset, const char* name, std::size_t length) {
  const std::uint8_t* p = heapOrigin + offset;
  if (p[offSize] != symbolBaseSize + length) return false;
  const char* stored = reinterpret_cast<const char*>(p + offName);
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    if (load64(stored + i) != load64(name + i)) return false;
  }
  return i == length || tailWord(stored + i, length - i) == tailWord(name + i, length - i);
}

// The slot that holds the name, or the empty slot where it belongs.
IndexSlot& slotFor(std::uint32_t hash, const char* name, std::size_t length) {
  const std::size_t mask = capacity - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    IndexSlot& slot = slots[i];
    if (slot.offset == 0) return slot;
    if (slot.hash == hash && hasName(slot.offset, name, length)) return slot;
  }
}

// Enters a symbol unless its name is there already (keepFirst), or in place
// of the one there (a newer symbol of the same name).
void enter(Cell symbol, bool keepFirst) {
  const char* name = symbolName(symbol);
  const std::size_t length = symbolNameLength(symbol);
  const std::uint32_t hash = nameHash(name, length);
  IndexSlot& slot = slotFor(hash, name, length);
  if (slot.offset == 0) {
    slot.hash = hash;
    ++used;
  } else if (keepFirst) {
    return;
  }
  slot.offset = cellOffset(symbol);
}

void freeIndex() {
  std::free(slots);
  slots = nullptr;
  capacity = used = 0;
  shrinkWanted = false;
}

void dropIndex() {
  freeIndex();
  retryAt = 2 * symbolCount;
}

// Fills an empty table (or none) from the chains, in chain order; returns
// the number of symbols in the chains.
std::size_t enterChains() {
  std::size_t count = 0;
  for (const Cell head : oblistBuckets) {
    for (Cell s = head; s != NIL; s = symbolNext(s)) {
      if (slots != nullptr) enter(s, true);
      ++count;
    }
  }
  return count;
}

std::size_t capacityFor(std::size_t symbols) {
  std::size_t c = minimumCapacity;
  while (c < 2 * symbols + 2) c *= 2;
  return c;
}

IndexSlot* obtainSlots(std::size_t count) {
  if (count > SIZE_MAX / sizeof(IndexSlot)) return nullptr;
  auto* table = static_cast<IndexSlot*>(symbolIndexAllocate(count * sizeof(IndexSlot)));
  if (table != nullptr) std::memset(table, 0, count * sizeof(IndexSlot));
  return table;
}

// Builds the index afresh from the chains, in a table of the given size.
// False, with no index, when the memory cannot be had.
bool buildIndex(std::size_t newCapacity) {
  IndexSlot* table = obtainSlots(newCapacity);
  if (table == nullptr) return false;
  freeIndex();
  slots = table;
  capacity = newCapacity;
  enterChains();
  return true;
}

// Moves the entries into a table of another size, keeping their hashes.
bool resize(std::size_t newCapacity) {
  IndexSlot* table = obtainSlots(newCapacity);
  if (table == nullptr) return false;
  const std::size_t mask = newCapacity - 1;
  for (std::size_t i = 0; i < capacity; ++i) {
    const IndexSlot& slot = slots[i];
    if (slot.offset == 0) continue;
    std::size_t j = slot.hash & mask;
    while (table[j].offset != 0) j = (j + 1) & mask;
    table[j] = slot;
  }
  std::free(slots);
  slots = table;
  capacity = newCapacity;
  shrinkWanted = false;
  return true;
}

// Called by intern once the new symbol heads its chain.
void indexNewSymbol(Cell symbol) {
  ++symbolCount;
  if (slots == nullptr) {
    if (symbolCount < retryAt) return;
    if (!buildIndex(capacityFor(symbolCount))) dropIndex();
    return;  // the chains hold the new symbol: it was entered
  }
  // A failure keeps the larger table, and it is not tried again.
  if (shrinkWanted && !resize(capacityFor(used))) shrinkWanted = false;
  if (2 * (used + 1) > capacity && !resize(2 * capacity)) {
    dropIndex();
    return;
  }
  enter(symbol, false);
}

[[noreturn]] void indexViolation(const char* what, Cell symbol) {
  std::fflush(stdout);
  std::fprintf(stderr, "heap check failed: %s (cell at offset %u)\n", what, cellOffset(symbol));
  std::abort();
}
}  // namespace

unsigned symbolHash(const char* name, std::size_t length) {
  std::uint32_t h = static_cast<std::uint32_t>(length);
  for (std::size_t i = 0; i < length; ++i) {
    // Each byte counts as a signed 8-bit value, sign-extended.
    auto c = static_cast<std::int32_t>(static_cast<std::int8_t>(name[i]));
    h = (h * 5u) ^ static_cast<std::uint32_t>(c);
  }
  return h % oblistSize;
}

Cell findSymbol(const char* name, std::size_t length) {
  if (length > maxNameLength) return NIL;
  if (slots != nullptr) {
    const IndexSlot& slot = slotFor(nameHash(name, length), name, length);
    return cellAt(slot.offset);  // NIL for the empty slot
  }
  const auto size = static_cast<std::uint8_t>(symbolBaseSize + length);
  for (Cell s = oblistBuckets[symbolHash(name, length)]; s != NIL; s = symbolNext(s)) {
    const std::uint8_t* p = cellAddress(s);
    if (p[offSize] == size && std::memcmp(p + offName, name, length) == 0) return s;
  }
  return NIL;
}

Cell intern(const char* name, std::size_t length) {
  if (length > maxNameLength) raiseError(errNameTooLong);
  const unsigned size = symbolBaseSize + static_cast<unsigned>(length);
  std::uint8_t* p = allocCell(cellSpace(size));
  p[offType] = Symbol;
  p[offSize] = static_cast<std::uint8_t>(size);
  storeRef(p + offField0, symUndefined);
  storeRef(p + offField1, NIL);
  const unsigned bucket = symbolHash(name, length);
  storeRef(p + offNext, oblistBuckets[bucket]);
  if (length != 0) std::memcpy(p + offName, name, length);
  Cell s = cellAt(static_cast<std::uint32_t>(p - heapOrigin));
  oblistBuckets[bucket] = s;
  indexNewSymbol(s);
  return s;
}

Cell findOrIntern(const char* name, std::size_t length) {
  Cell s = findSymbol(name, length);
  return s != NIL ? s : intern(name, length);
}

void rebuildSymbolIndex() {
  if (slots != nullptr) std::memset(slots, 0, capacity * sizeof(IndexSlot));
  used = 0;
  symbolCount = enterChains();
  shrinkWanted = slots != nullptr && capacity > minimumCapacity && 8 * used < capacity;
}

void releaseSymbolIndex() {
  freeIndex();
  symbolCount = 0;
  retryAt = 0;
}

bool symbolIndexActive() { return slots != nullptr; }

void verifySymbolIndex() {
  if (slots == nullptr) return;
  std::size_t firsts = 0;
  for (const Cell head : oblistBuckets) {
    for (Cell s = head; s != NIL; s = symbolNext(s)) {
      const char* name = symbolName(s);
      const std::size_t length = symbolNameLength(s);
      const Cell found = findSymbol(name, length);
      if (found == s) {
        ++firsts;
        continue;
      }
      // Another symbol of the same name must come before this one.
      Cell p = head;
      while (p != s && p != found) p = symbolNext(p);
      if (p != found || found == NIL) indexViolation("symbol index does not find the symbol", s);
    }
  }
  if (firsts != used) indexViolation("symbol index holds a symbol the oblist has not", cellAt(0));
}

namespace {
// Makes a new symbol that is its own value.
Cell internSelfEvaluating(const char* name) {
  const Cell s = intern(name, std::strlen(name));
  setSymbolField(s, s);
  return s;
}
}  // namespace

void makeSpecialSymbols() {
  symUndefined = internSelfEvaluating("*UNDEFINED*");
  symT = internSelfEvaluating("T");
  symLambda = internSelfEvaluating("LAMBDA");
  symDot = internSelfEvaluating(".");
  symEof = internSelfEvaluating("*EOF*");
  symQuote = intern("QUOTE", 5);
}
