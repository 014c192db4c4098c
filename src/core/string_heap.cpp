// The string heap: StringBlocks packed end to end, filled by a bump pointer
// and compacted at the end of every collection.
#include <cstdlib>

#include "core/core.h"

std::uint8_t* stringHeapBase = nullptr;
std::uint8_t* stringHeapNext = nullptr;
std::uint8_t* stringHeapEnd = nullptr;
std::size_t stringHeapSize = 8192;

namespace {
inline std::uint32_t blockOffset(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p - stringHeapBase);
}
inline std::size_t freeBytes() { return static_cast<std::size_t>(stringHeapEnd - stringHeapNext); }
}  // namespace

void initStringHeap(std::size_t size) {
  stringHeapSize = size;
  stringHeapBase = areaGrowth().enabled ? reserveStringHeap(size) : static_cast<std::uint8_t*>(std::malloc(size));
  if (stringHeapBase == nullptr) raiseError(errFailedStringHeap);
  stringHeapNext = stringHeapBase;
  stringHeapEnd = stringHeapBase + size;
}

// The reservation itself is asked, not the growth setting, because memory from mmap must never
// reach free.
void releaseStringHeap() {
  if (stringHeapReserved()) {
    releaseReservedStringHeap();
  } else {
    std::free(stringHeapBase);
  }
  stringHeapBase = stringHeapNext = stringHeapEnd = nullptr;
}

// The root is on the caller's own variable, so after a collection `cell` names the moved cell and
// makeString can store the block offset through it.
std::uint32_t allocStringSpace(Cell& cell, std::size_t length) {
  GcRoot root(cell);
  const std::size_t n = length + blockHeaderSize;
#ifdef QUORVIN_GC_STRESS
  if (gcStressActive) collectGarbage();
#endif
  // A block obtained in one request ends strictly before stringHeapEnd.
  if (freeBytes() <= n && !growStringHeapInsteadOfCollecting(n)) {
    collectGarbage();
    if (freeBytes() <= n && !growStringHeap(n)) raiseError(errOutOfStringSpace);
  }
  // Read only now, since a collection above moves the fill pointer down.
  std::uint8_t* block = stringHeapNext;
  stringHeapNext += n;
  storeRef(block, cell);
  storeWord(block + 4, static_cast<std::uint32_t>(n));
  block[blockHeaderSize] = 0;
  return blockOffset(block);
}

// The string must own the last block: its length is recomputed as everything from its start to the
// fill pointer, so a later block would be swallowed.
void appendStringByte(Cell string, std::uint8_t byte) {
  GcRoot root(string);
#ifdef QUORVIN_GC_STRESS
  if (gcStressActive) collectGarbage();
#endif
  if (stringHeapNext >= stringHeapEnd && !growStringHeapInsteadOfCollecting(0)) {
    collectGarbage();
    if (stringHeapNext >= stringHeapEnd && !growStringHeap(0)) raiseError(errOutOfStringSpace);
  }
  *stringHeapNext++ = byte;
  // Looked up after the possible collection, which may have moved both cell and block.
  std::uint8_t* block = stringHeapBase + stringBlock(string);
  storeWord(block + 4, static_cast<std::uint32_t>(stringHeapNext - block));
}

// Runs while the old cells still hold their forwarding addresses. Blocks keep their order: with
// lengths 16, 24 and 16 and the second one dead, the third slides from offset 40 to 16 and the
// fill ends at 32.
void compactStringHeap(std::uint8_t* oldOrigin, std::uint8_t* newOrigin) {
  std::uint8_t* destination = stringHeapBase;
  std::uint8_t* source = stringHeapBase;
  while (source < stringHeapNext) {
    const std::uint32_t length = loadWord(source + 4);
    const std::uint8_t* owner = oldOrigin + loadWord(source);
    if ((owner[offType] & forwardedBit) != 0) {
      const Cell copy = loadRef(owner + offField0);
      // The ranges may overlap, hence memmove; length and owner were read beforehand because the
      // move can overwrite them.
      if (destination != source) std::memmove(destination, source, length);
      storeRef(destination, copy);
      storeWord(newOrigin + cellOffset(copy) + offField0, blockOffset(destination));
      destination += length;
    }
    source += length;
  }
#ifdef QUORVIN_VERIFY_HEAP
  // Poison the space given back, so that a stale text pointer shows at once.
  std::memset(destination, 0xA5, static_cast<std::size_t>(stringHeapNext - destination));
#endif
  stringHeapNext = destination;
}

// `text` must not point into the string heap, as makeString may compact it. The stored length
// counts the final zero: two characters take three bytes.
Cell makeStringFrom(const char* text, std::size_t length) {
  Cell s = makeString(length + 1);
  char* p = stringText(s);
  if (length != 0) std::memcpy(p, text, length);
  p[length] = 0;
  return s;
}
