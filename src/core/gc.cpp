// The copying collector. Every live cell is copied, breadth first, from the
// heap into the copy area; the old copy of a moved cell carries the forwarded
// bit and the new address in its first field. Then the oblist is rebuilt from
// the surviving symbols and the string heap is compacted, and the two areas
// swap roles; last, the symbol index is brought up to date with the
// forwarding addresses, which the old area keeps until the next collection.
#include <utility>

#include "core/cell_budget.h"
#include "core/core.h"

std::uint64_t collectionCount = 0;
void (*afterCollectionHook)() = nullptr;
void (*extraRootsHook)(RootVisitor) = nullptr;
void (*handleRootsHook)(RootVisitor) = nullptr;
void (*sourcePlacesHook)() = nullptr;

namespace {
std::uint8_t* fromOrigin = nullptr;  // the heap being collected
std::uint8_t* toOrigin = nullptr;    // the copy area
std::uint8_t* toSpaceFill = nullptr;

// Copies a cell's bytes; pairs and the six-byte cells, the most common, as
// copies of a fixed size, and cells of 16 to 32 bytes (symbols of short
// names) as two copies of 16 that overlap, not past the cell's end.
inline void copyCellBytes(std::uint8_t* to, const std::uint8_t* from, unsigned size) {
  if (size == consSize) {
    std::memcpy(to, from, consSize);
  } else if (size == integerSize) {
    std::memcpy(to, from, integerSize);
  } else if (size >= 16 && size <= 32) {
    std::memcpy(to, from, 16);
    std::memcpy(to + size - 16, from + size - 16, 16);
  } else {
    std::memcpy(to, from, size);
  }
}

// Where the collection copies from and to, and where the next copy goes.
// The scan works on a local copy, which the compiler keeps in registers.
struct Copying {
  std::uint8_t* from;
  std::uint8_t* to;
  std::uint8_t* fill;
};

// The new reference of `c`, copying it first when it has not been.
inline Cell forwarded(Cell c, Copying& k) {
  if (c == NIL) return NIL;
  std::uint8_t* old = k.from + cellOffset(c);
  if ((old[offType] & forwardedBit) != 0) return loadRef(old + offField0);
  const unsigned size = old[offSize];
  copyCellBytes(k.fill, old, size);
  const Cell copy = cellAt(static_cast<std::uint32_t>(k.fill - k.to));
  storeRef(old + offField0, copy);
  old[offType] = static_cast<std::uint8_t>(old[offType] | forwardedBit);
  k.fill += cellSpace(size);
  return copy;
}

void forwardCell(Cell* slot) {
  Copying k{fromOrigin, toOrigin, toSpaceFill};
  *slot = forwarded(*slot, k);
  toSpaceFill = k.fill;
}

inline void forwardField(std::uint8_t* field, Copying& k) { storeRef(field, forwarded(loadRef(field), k)); }
// The counted slots of every frame, and each frame's form.
void forwardStackRoots() {
  if (lispStackTop == lispStackBase) return;
  for (Cell* f = currentFrame;; f = previousFrame(f)) {
    forwardCell(&f[1]);
    Cell* slots = frameSlots(f);
    const unsigned n = frameSlotCount(f);
    for (unsigned i = 0; i < n; ++i) forwardCell(&slots[i]);
    if (frameLink(f) == 0) break;
  }
}

void forwardSpecialSymbols() {
  for (Cell* s : {&symUndefined, &symT, &symLambda, &symDot, &symEof, &symQuote}) forwardCell(s);
}

void forwardGcRoots() {
  for (GcRoot* r = gcRootChain; r != nullptr; r = r->previous) forwardCell(r->address);
}

// Symbols in use (bound, or with properties) are roots.
void forwardOblist(Cell undefinedBefore) {
  for (Cell head : oblistBuckets) {
    for (Cell p = head; p != NIL;) {
      std::uint8_t* old = fromOrigin + cellOffset(p);
      const bool copied = (old[offType] & forwardedBit) != 0;
      const Cell next = loadRef(old + offNext);
      if (!copied && (loadRef(old + offField0) != undefinedBefore || loadRef(old + offField1) != NIL)) {
        Cell s = p;
        forwardCell(&s);
      }
      p = next;
    }
  }
}

void scanToSpace() {
  Copying k{fromOrigin, toOrigin, toSpaceFill};
  std::uint8_t* q = k.to + originPadding;
  while (q < k.fill) {
    const std::uint8_t type = q[offType];
    if (type == Cons || type == Symbol) {
      forwardField(q + offField0, k);
      forwardField(q + offField1, k);
    }
    q += cellSpace(q[offSize]);
  }
  toSpaceFill = k.fill;
}

// Relinks every bucket from the copies of its surviving symbols, keeping
// their order.
void rebuildOblist() {
  for (Cell& head : oblistBuckets) {
    Cell newHead = NIL;
    std::uint8_t* lastCopy = nullptr;
    for (Cell p = head; p != NIL;) {
      const std::uint8_t* old = fromOrigin + cellOffset(p);
      if ((old[offType] & forwardedBit) != 0) {
        const Cell copy = loadRef(old + offField0);
        if (lastCopy == nullptr) {
          newHead = copy;
        } else {
          storeRef(lastCopy + offNext, copy);
        }
        lastCopy = toOrigin + cellOffset(copy);
      }
      p = loadRef(old + offNext);
    }
    if (lastCopy != nullptr) storeRef(lastCopy + offNext, NIL);
    head = newHead;
  }
}
}  // namespace

Cell survivorOf(Cell old) {
  if (old == NIL) return NIL;
  const std::uint8_t* p = fromOrigin + cellOffset(old);
  return (p[offType] & forwardedBit) != 0 ? loadRef(p + offField0) : NIL;
}

void collectGarbage() {
#ifdef QUORVIN_FUZZING
  cellBudgetBeforeCollection();
#endif
  const Cell undefinedBefore = symUndefined;
  fromOrigin = heapOrigin;
  toOrigin = toSpace;
  toSpaceFill = toOrigin + originPadding;

  forwardSpecialSymbols();
  forwardGcRoots();
  if (extraRootsHook != nullptr) extraRootsHook(forwardCell);
  if (handleRootsHook != nullptr) handleRootsHook(forwardCell);
  forwardOblist(undefinedBefore);
  forwardStackRoots();
  scanToSpace();
  rebuildOblist();
  compactStringHeap(fromOrigin, toOrigin);
  if (afterCollectionHook != nullptr) afterCollectionHook();
  if (sourcePlacesHook != nullptr) sourcePlacesHook();

  toSpace = fromOrigin;
  heapOrigin = toOrigin;
  heapBase = toOrigin + originPadding;
  heapNext = toSpaceFill;
  heapEnd = heapBase + cellHeapSize;
  updateSymbolIndex(fromOrigin);  // reads the forwarding addresses left there
#ifdef QUORVIN_GC_STRESS
  // Poison the old area so that a stale reference fails at once.
  std::memset(fromOrigin + originPadding, 0xA5, cellHeapSize);
#endif
  growAreasAfterCollection();
#ifdef QUORVIN_FUZZING
  cellBudgetAfterCollection();
#endif
  ++collectionCount;
#ifdef QUORVIN_VERIFY_HEAP
  verifyHeap();
  verifySymbolIndex();
#endif
}
