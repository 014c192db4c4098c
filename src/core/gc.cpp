// The copying collector. Every live cell is copied, breadth first, from the
// heap into the copy area; the old copy of a moved cell carries the forwarded
// bit and the new address in its first field. Then the oblist is rebuilt from
// the surviving symbols and the string heap is compacted, and the two areas
// swap roles; last, the symbol index is rebuilt from the new chains.
#include <utility>

#include "core/core.h"
#include "eval/eval.h"

std::uint64_t collectionCount = 0;

namespace {
std::uint8_t* fromOrigin = nullptr;  // the heap being collected
std::uint8_t* toOrigin = nullptr;    // the copy area
std::uint8_t* toSpaceFill = nullptr;


void forwardCell(Cell* slot) {
  const Cell c = *slot;
  if (c == NIL) return;
  std::uint8_t* old = fromOrigin + cellOffset(c);
  if ((old[offType] & forwardedBit) != 0) {
    *slot = loadRef(old + offField0);
    return;
  }
  const unsigned size = old[offSize];
  std::memcpy(toSpaceFill, old, size);
  const Cell copy = cellAt(static_cast<std::uint32_t>(toSpaceFill - toOrigin));
  storeRef(old + offField0, copy);
  old[offType] = static_cast<std::uint8_t>(old[offType] | forwardedBit);
  *slot = copy;
  toSpaceFill += cellSpace(size);
}

void forwardField(std::uint8_t* field) {
  Cell c = loadRef(field);
  forwardCell(&c);
  storeRef(field, c);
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
  std::uint8_t* q = toOrigin + originPadding;
  while (q < toSpaceFill) {
    const std::uint8_t type = q[offType];
    if (type == Cons || type == Symbol) {
      forwardField(q + offField0);
      forwardField(q + offField1);
    }
    q += cellSpace(q[offSize]);
  }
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

void collectGarbage() {
  const Cell undefinedBefore = symUndefined;
  fromOrigin = heapOrigin;
  toOrigin = toSpace;
  toSpaceFill = toOrigin + originPadding;

  forwardSpecialSymbols();
  forwardGcRoots();
  forwardOblist(undefinedBefore);
  forwardStackRoots(forwardCell);
  scanToSpace();
  rebuildOblist();
  compactStringHeap(fromOrigin, toOrigin);

#ifdef QUORVIN_GC_STRESS
  // Poison the old area so that a stale reference fails at once.
  std::memset(fromOrigin + originPadding, 0xA5, cellHeapSize);
#endif
  toSpace = fromOrigin;
  heapOrigin = toOrigin;
  heapBase = toOrigin + originPadding;
  heapNext = toSpaceFill;
  heapEnd = heapBase + cellHeapSize;
  rebuildSymbolIndex();
  ++collectionCount;
#ifdef QUORVIN_VERIFY_HEAP
  verifyHeap();
  verifySymbolIndex();
#endif
}

Cell subrCollect(int count, Cell*) {
  if (count != 0) raiseError(errArgumentCount);
  collectGarbage();
  return NIL;
}
