// The oblist: 79 bucket chains of symbols linked through their next field,
// and beside them an index that finds a name without walking a chain.
//
// The chains are the table: their order is what OBLIST lists, and the
// collector rebuilds them from the survivors. The index only answers
// lookups faster. It lives in native memory outside the cell heap, so it
// changes neither the heap's nor the string heap's arithmetic, and has two
// parts: the entries, one (name hash, cell offset) pair for each name, in
// the order they were entered; and an open-addressing table (linear
// probing) of entry numbers, kept at most half full, through which a
// lookup finds its entry. Every symbol that intern makes is entered. For a
// name carried by several symbols the entry holds the one that comes first
// in its chain, the newest, which is the one the chain walk finds.
//
// After a collection, which moves symbols and drops some, the entries are
// brought up to date with the collector's forwarding addresses: each moves
// to its symbol's new offset, those of dropped symbols are squeezed out, and
// only then, when some went, is the table of entry numbers filled again
// from the hashes the entries keep. Names are neither hashed nor compared,
// and when every symbol survives the table is left as it is. While some
// name is carried by several symbols, the entry of a dropped newest one
// would have to pass to an older survivor, so the index is then rebuilt
// from the chains instead, as a walk of the chains would find them.
//
// Both parts grow in intern, never in the collector: after a collection
// there are at most as many entries as before, so it never needs more room
// and cannot fail. When native memory for larger parts cannot be had, the
// index is dropped and lookups walk the chains; intern tries again to build
// it once the oblist has doubled.
#include <cstdio>
#include <cstdlib>

#include "core/core.h"

Cell oblistBuckets[oblistSize] = {};

namespace {
void* allocateWithMalloc(std::size_t bytes) { return std::malloc(bytes); }
}  // namespace

void* (*symbolIndexAllocate)(std::size_t bytes) = allocateWithMalloc;

namespace {
struct IndexEntry {
  std::uint32_t hash;
  std::uint32_t offset;  // of the symbol's cell
};

constexpr std::size_t minimumCapacity = 256;

// The table: 0 for an empty slot, else the entry's number plus one. Null
// with no index (none built yet, or dropped).
std::uint32_t* slots = nullptr;
std::size_t capacity = 0;  // slots, a power of two
IndexEntry* entries = nullptr;
std::size_t entryRoom = 0;  // entries that fit: capacity / 2
std::size_t used = 0;       // entries, and the slots that hold one
std::size_t symbolCount = 0;  // symbols in the chains
std::size_t shadowed = 0;     // symbols in the chains whose name a newer one carries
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

// The slot that holds the name's entry number, or the empty slot where it
// belongs.
std::uint32_t& slotFor(std::uint32_t hash, const char* name, std::size_t length) {
  const std::size_t mask = capacity - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    std::uint32_t& slot = slots[i];
    if (slot == 0) return slot;
    const IndexEntry& e = entries[slot - 1];
    if (e.hash == hash && hasName(e.offset, name, length)) return slot;
  }
}

// Puts entry number `n` into the table by its hash alone: its name is known
// to be in no other entry.
void placeEntry(std::size_t n) {
  const std::size_t mask = capacity - 1;
  std::size_t i = entries[n].hash & mask;
  while (slots[i] != 0) i = (i + 1) & mask;
  slots[i] = static_cast<std::uint32_t>(n + 1);
}

void fillTableFromEntries() {
  std::memset(slots, 0, capacity * sizeof *slots);
  for (std::size_t n = 0; n < used; ++n) placeEntry(n);
}

// Enters a symbol unless its name is there already (keepFirst), or in place
// of the one there (a newer symbol of the same name). The room for it has
// been made.
void enter(Cell symbol, bool keepFirst) {
  const char* name = symbolName(symbol);
  const std::size_t length = symbolNameLength(symbol);
  const std::uint32_t hash = nameHash(name, length);
  std::uint32_t& slot = slotFor(hash, name, length);
  if (slot == 0) {
    entries[used] = IndexEntry{hash, cellOffset(symbol)};
    slot = static_cast<std::uint32_t>(++used);
    return;
  }
  ++shadowed;
  if (!keepFirst) entries[slot - 1].offset = cellOffset(symbol);
}

void freeIndex() {
  std::free(slots);
  std::free(entries);
  slots = nullptr;
  entries = nullptr;
  capacity = entryRoom = used = 0;
  shrinkWanted = false;
}

void dropIndex() {
  freeIndex();
  retryAt = 2 * symbolCount;
}

// Fills empty parts (or none) from the chains, in chain order; returns the
// number of symbols in the chains.
std::size_t enterChains() {
  std::size_t count = 0;
  shadowed = 0;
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

void* obtain(std::size_t count, std::size_t size) {
  if (count > SIZE_MAX / size) return nullptr;
  return symbolIndexAllocate(count * size);
}

// Gives both parts the room of a table of the given size, keeping the
// entries and filling the table from them. False, with the parts as they
// were, when the memory cannot be had.
bool resize(std::size_t newCapacity) {
  auto* table = static_cast<std::uint32_t*>(obtain(newCapacity, sizeof(std::uint32_t)));
  auto* list = static_cast<IndexEntry*>(obtain(newCapacity / 2, sizeof(IndexEntry)));
  if (table == nullptr || list == nullptr) {
    std::free(table);
    std::free(list);
    return false;
  }
  if (used != 0) std::memcpy(list, entries, used * sizeof(IndexEntry));
  std::free(slots);
  std::free(entries);
  slots = table;
  entries = list;
  capacity = newCapacity;
  entryRoom = newCapacity / 2;
  shrinkWanted = false;
  fillTableFromEntries();
  return true;
}

// Builds the index afresh from the chains, in parts of the given size.
// False, with no index, when the memory cannot be had.
bool buildIndex(std::size_t newCapacity) {
  freeIndex();
  if (!resize(newCapacity)) return false;
  enterChains();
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
  // A failure keeps the larger parts, and it is not tried again.
  if (shrinkWanted && !resize(capacityFor(used))) shrinkWanted = false;
  if (used + 1 > entryRoom && !resize(2 * capacity)) {
    dropIndex();
    return;
  }
  enter(symbol, false);
}

// After a collection with no name carried twice: every entry moves to its
// symbol's copy, whose offset the collector left in the first field of the
// old cell, marked forwarded, in the area it collected (`collected`); the
// entries of symbols not copied go. The table is filled again only when
// some went.
void forwardEntries(const std::uint8_t* collected) {
  std::size_t kept = 0;
  for (std::size_t n = 0; n < used; ++n) {
    const IndexEntry e = entries[n];
    const std::uint8_t* old = collected + e.offset;
    if ((old[offType] & forwardedBit) == 0) continue;
    entries[kept].hash = e.hash;
    entries[kept].offset = cellOffset(loadRef(old + offField0));
    ++kept;
  }
  if (kept != used) {
    used = kept;
    fillTableFromEntries();
  }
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
    const std::uint32_t slot = slotFor(nameHash(name, length), name, length);
    return slot == 0 ? NIL : cellAt(entries[slot - 1].offset);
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

void updateSymbolIndex(const std::uint8_t* collected) {
  if (slots != nullptr && shadowed == 0) {
    forwardEntries(collected);
    symbolCount = used;
  } else {
    if (slots != nullptr) std::memset(slots, 0, capacity * sizeof *slots);
    used = 0;
    symbolCount = enterChains();
  }
  shrinkWanted = slots != nullptr && capacity > minimumCapacity && 8 * used < capacity;
}

void releaseSymbolIndex() {
  freeIndex();
  symbolCount = 0;
  shadowed = 0;
  retryAt = 0;
}

bool symbolIndexActive() { return slots != nullptr; }

void verifySymbolIndex() {
  if (slots == nullptr) return;
  std::size_t firsts = 0;
  std::size_t count = 0;
  for (const Cell head : oblistBuckets) {
    for (Cell s = head; s != NIL; s = symbolNext(s)) {
      ++count;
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
  // The collector takes the quick way only while no name is carried twice.
  if (count - firsts != shadowed) indexViolation("symbol index miscounts the names carried twice", cellAt(0));
  std::size_t filled = 0;
  for (std::size_t i = 0; i < capacity; ++i) filled += slots[i] != 0 ? 1 : 0;
  if (filled != used) indexViolation("symbol index table and entries differ", cellAt(0));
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
