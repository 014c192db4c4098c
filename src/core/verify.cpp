// The heap verifier of the checking builds: after each collection it walks
// the new heap by the size byte and checks every invariant that the
// collector, the symbol table and the string heap rely on. A violation stops
// the process with a message naming the cell.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/core.h"

namespace {
[[noreturn]] void violation(const char* what, std::uint32_t offset) {
  std::fflush(stdout);
  std::fprintf(stderr, "heap check failed: %s (cell at offset %u)\n", what, offset);
  std::abort();
}

[[noreturn]] void frameViolation(const char* what, std::uint32_t slot) {
  std::fflush(stdout);
  std::fprintf(stderr, "heap check failed: %s (frame at Lisp stack slot %u)\n", what, slot);
  std::abort();
}

bool validSize(std::uint8_t type, unsigned size) {
  switch (type) {
    case Cons:
      return size == consSize;
    case Symbol:
      return size >= symbolBaseSize && size <= symbolBaseSize + maxNameLength;
    case Real:
      return size == realSize;
    case String:
    case Integer:
    case Subr:
    case Fsubr:
    case File:
      return size == 6;
    default:
      return false;
  }
}

struct HeapMap {
  std::vector<bool> starts;  // indexed by offset / 2
  std::uint32_t limit = 0;

  bool isCellStart(Cell c) const {
    const std::uint32_t off = cellOffset(c);
    return off < limit && (off & 1u) == 0 && starts[off / 2];
  }
  void checkReference(Cell c, const char* what, std::uint32_t owner) const {
    if (c != NIL && !isCellStart(c)) violation(what, owner);
  }
};

// The map the visitor of the extra roots checks against (a RootVisitor is a
// plain function).
const HeapMap* extraRootsMap = nullptr;
void checkExtraRoot(Cell* c) { extraRootsMap->checkReference(*c, "extra root is not a cell", cellOffset(*c)); }
}  // namespace

void verifyHeap() {
  if (heapNext < heapBase || heapNext > heapEnd) violation("heapNext lies outside the heap", 0);
  if (stringHeapNext < stringHeapBase || stringHeapNext > stringHeapEnd) {
    violation("stringHeapNext lies outside the string heap", 0);
  }
  HeapMap map;
  map.limit = static_cast<std::uint32_t>(heapNext - heapOrigin);
  map.starts.assign(map.limit / 2 + 1, false);

  // Cells lie end to end; each has a valid type and size.
  std::size_t symbols = 0;
  for (std::uint8_t* p = heapBase; p < heapNext;) {
    const auto off = static_cast<std::uint32_t>(p - heapOrigin);
    const std::uint8_t type = p[offType];
    if ((type & forwardedBit) != 0) violation("forwarded bit left set", off);
    if (!validSize(type, p[offSize])) violation("bad type or size byte", off);
    if (p + cellSpace(p[offSize]) > heapNext) violation("cell runs past the heap's end", off);
    map.starts[off / 2] = true;
    if (type == Symbol) ++symbols;
    p += cellSpace(p[offSize]);
  }

  // The special symbols are the first six cells, in their fixed order.
  const Cell specials[] = {symUndefined, symT, symLambda, symDot, symEof, symQuote};
  std::uint8_t* p = heapBase;
  for (Cell s : specials) {
    const auto off = static_cast<std::uint32_t>(p - heapOrigin);
    if (cellOffset(s) != off || p[offType] != Symbol) violation("special symbol out of place", off);
    p += cellSpace(p[offSize]);
  }

  // Blocks are contiguous, and each one's owner is a String naming it.
  // Every text but the newest one's (which may still be growing) ends in
  // a NUL inside its block.
  for (std::uint8_t* b = stringHeapBase; b < stringHeapNext;) {
    const std::uint32_t length = loadWord(b + 4);
    const Cell owner = loadRef(b);
    const auto block = static_cast<std::uint32_t>(b - stringHeapBase);
    if (length < blockHeaderSize || length > static_cast<std::size_t>(stringHeapNext - b)) {
      violation("bad string block length", block);
    }
    if (!map.isCellStart(owner) || typeByte(owner) != String || stringBlock(owner) != block) {
      violation("string block owner does not name it", cellOffset(owner));
    }
    const bool newest = b + length == stringHeapNext;
    if (!newest && std::memchr(b + blockHeaderSize, 0, length - blockHeaderSize) == nullptr) {
      violation("string text runs past its block", cellOffset(owner));
    }
    b += length;
  }

  // Every reference lands on a cell start; strings and blocks name each other.
  for (std::uint8_t* q = heapBase; q < heapNext; q += cellSpace(q[offSize])) {
    const auto off = static_cast<std::uint32_t>(q - heapOrigin);
    const Cell c = cellAt(off);
    switch (q[offType]) {
      case Cons:
        map.checkReference(car(c), "car is not a cell", off);
        map.checkReference(cdr(c), "cdr is not a cell", off);
        break;
      case Symbol:
        map.checkReference(symbolValue(c), "symbol value is not a cell", off);
        map.checkReference(symbolPlist(c), "property list is not a cell", off);
        map.checkReference(symbolNext(c), "bucket link is not a cell", off);
        break;
      case String: {
        const std::uint32_t block = stringBlock(c);
        if (block == noBlock) break;  // made by makeString, block not yet obtained
        if (stringHeapBase + block + blockHeaderSize > stringHeapNext) violation("string block outside the string heap", off);
        if (loadRef(stringHeapBase + block) != c) violation("string block names another owner", off);
        break;
      }
      case Subr:
      case Fsubr:
        if (nativeIndex(c) == 0 || nativeIndex(c) > nativeFunctionCount) violation("bad native function index", off);
        break;
      default:
        break;
    }
  }

  // The oblist holds exactly the symbols of the heap, each in its bucket.
  std::size_t listed = 0;
  std::vector<bool> seen(map.starts.size(), false);
  for (unsigned i = 0; i < oblistSize; ++i) {
    for (Cell s = oblistBuckets[i]; s != NIL; s = symbolNext(s)) {
      if (!map.isCellStart(s) || typeByte(s) != Symbol) violation("oblist entry is not a symbol", cellOffset(s));
      if (symbolHash(symbolName(s), symbolNameLength(s)) != i) violation("symbol in the wrong bucket", cellOffset(s));
      if (seen[cellOffset(s) / 2]) violation("symbol listed twice in the oblist", cellOffset(s));
      seen[cellOffset(s) / 2] = true;
      if (++listed > symbols) violation("oblist lists more symbols than the heap holds", cellOffset(s));
    }
  }
  if (listed != symbols) violation("a symbol of the heap is missing from the oblist", 0);

  // Root slots hold cells.
  for (GcRoot* r = gcRootChain; r != nullptr; r = r->previous) {
    map.checkReference(*r->address, "protected variable is not a cell", cellOffset(*r->address));
  }
  extraRootsMap = &map;
  if (extraRootsHook != nullptr) extraRootsHook(checkExtraRoot);
  if (handleRootsHook != nullptr) handleRootsHook(checkExtraRoot);
  extraRootsMap = nullptr;
  if (lispStackTop != lispStackBase) {
    // Frames lie end to end, each one's scanned slots before the next.
    const Cell* above = lispStackTop;
    for (Cell* f = currentFrame;; f = previousFrame(f)) {
      const auto at = static_cast<std::uint32_t>(f - lispStackBase);
      if (f < lispStackBase || f + 2 > above) frameViolation("frame outside the Lisp stack", at);
      if (frameLink(f) != 0 && (frameLink(f) < 2 * sizeof(Cell) || frameLink(f) % sizeof(Cell) != 0)) {
        frameViolation("bad frame link", at);
      }
      if (frameLink(f) == 0 && f != lispStackBase) frameViolation("bottom frame not at the stack's base", at);
      map.checkReference(frameForm(f), "frame form is not a cell", cellOffset(frameForm(f)));
      const unsigned kind = frameKind(f);
      if (kind > nospreadFrame) frameViolation("bad frame kind", at);
      const unsigned n = frameSlotCount(f);
      if (frameSlots(f) + n > above) frameViolation("frame slots overlap the next frame", at);
      above = f;
      for (unsigned i = 0; i < n; ++i) {
        const Cell slot = frameSlots(f)[i];
        map.checkReference(slot, "frame slot is not a cell", cellOffset(slot));
        if (kind != argumentFrame && i % 2 == 0 && i < 2 * frameCount(f) && slot != NIL && typeByte(slot) != Symbol) {
          violation("bound slot does not hold a symbol", cellOffset(slot));
        }
      }
      if (frameLink(f) == 0) break;
    }
  }
}
