// Growing areas. Each area that may grow is a reservation of address space
// as large as it may ever become, made when the area is created; its first
// bytes, as many as the area's size rounded up to whole pages, are
// accessible, the rest is not and costs no memory. Growing makes more of
// the reservation accessible: nothing moves, so the Subr argument slots and
// frames on the Lisp stack, and the offsets into the heaps, stay valid.
// The two halves of the cell heap always have the same size.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "core/core.h"

namespace {
AreaGrowth settings{false, 0};

// One reservation: `accessible` of its `reserved` bytes may be used.
struct Reservation {
  std::uint8_t* start = nullptr;
  std::size_t reserved = 0;
  std::size_t accessible = 0;
};
Reservation cellHalf[2];
Reservation stringArea;
Reservation stackArea;

// What the last collection kept (cells and string text: its cost grows
// with both), and the string heap's fill just after it.
std::size_t keptByCollection = 0;
std::size_t stringsAfterCollection = 0;

// Large areas are made accessible in whole huge pages, on huge-page
// boundaries, so that the system may back them with huge pages.
constexpr std::size_t hugePage = std::size_t{2} << 20;

std::size_t pageSize() {
  static const std::size_t size = [] {
    const long n = ::sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{4096};
  }();
  return size;
}

std::size_t roundUp(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

void* mapNothing(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Reserves `wanted` bytes, or as much as can be had down to `minimum`
// (halving each time: a cap on the address space makes a reservation of
// the whole ceiling fail). False when not even the minimum can be had.
bool reserve(Reservation& r, std::size_t wanted, std::size_t minimum) {
  minimum = roundUp(std::max<std::size_t>(minimum, 1), pageSize());
  wanted = std::max(roundUp(wanted, pageSize()), minimum);
  for (std::size_t n = wanted;; n = std::max(minimum, roundUp(n / 2, pageSize()))) {
    // A huge page more than asked for, to start on a huge-page boundary.
    if (auto* raw = static_cast<std::uint8_t*>(mapNothing(n + hugePage))) {
      const auto address = reinterpret_cast<std::uintptr_t>(raw);
      auto* start = reinterpret_cast<std::uint8_t*>(roundUp(address, hugePage));
      const auto head = static_cast<std::size_t>(start - raw);
      if (head != 0) ::munmap(raw, head);
      if (hugePage - head != 0) ::munmap(start + n, hugePage - head);
      ::madvise(start, n, MADV_HUGEPAGE);  // advice only
      r = Reservation{start, n, 0};
      return true;
    }
    if (n == minimum) return false;
  }
}

// Makes the first `bytes` bytes of the reservation accessible.
bool makeAccessible(Reservation& r, std::size_t bytes) {
  if (bytes <= r.accessible) return true;
  if (bytes > r.reserved) return false;
  const std::size_t n = std::min(r.reserved, roundUp(bytes, bytes >= hugePage ? hugePage : pageSize()));
  if (::mprotect(r.start + r.accessible, n - r.accessible, PROT_READ | PROT_WRITE) != 0) return false;
  r.accessible = n;
  return true;
}

void release(Reservation& r) {
  if (r.start != nullptr) ::munmap(r.start, r.reserved);
  r = Reservation{};
}

std::size_t lispStackBytes() {
  return lispStackBase == nullptr ? 0 : static_cast<std::size_t>(lispStackEnd - lispStackBase) * sizeof(Cell);
}

// What the limit leaves to grow into.
std::size_t roomUnderLimit() {
  const std::size_t used = 2 * cellHeapSize + stringHeapSize + lispStackBytes();
  return settings.limit > used ? settings.limit - used : 0;
}

// The largest size each area may grow to now.
std::size_t cellHeapCap() {
  const std::size_t reserved = std::min(cellHalf[0].reserved, cellHalf[1].reserved) - originPadding;
  return std::min({reserved, areaCeiling, cellHeapSize + roomUnderLimit() / 2});
}
std::size_t stringHeapCap() { return std::min({stringArea.reserved, areaCeiling, stringHeapSize + roomUnderLimit()}); }

// The size that leaves live data `live` (and no less) at 1/liveShareDivisor,
// as far as `cap` allows.
std::size_t sizeFor(std::size_t live, std::size_t cap) { return std::min(live * liveShareDivisor, cap); }

bool resizeCellHeap(std::size_t size) {
  if (size <= cellHeapSize) return true;
  if (!makeAccessible(cellHalf[0], size + originPadding) || !makeAccessible(cellHalf[1], size + originPadding)) {
    return false;
  }
  cellHeapSize = size;
  heapEnd = heapBase + size;
  return true;
}

bool resizeStringHeap(std::size_t size) {
  if (size <= stringHeapSize) return true;
  if (!makeAccessible(stringArea, size)) return false;
  stringHeapSize = size;
  stringHeapEnd = stringHeapBase + size;
  return true;
}

bool growLispStack(std::size_t words) {
  if (!settings.enabled || stackArea.start == nullptr) return false;
  const auto used = static_cast<std::size_t>(lispStackTop - lispStackBase);
  const auto current = static_cast<std::size_t>(lispStackEnd - lispStackBase);
  const std::size_t needed = used + words;
  // One spare word past the end, as the fixed stack has.
  const std::size_t cap =
      std::min({(stackArea.reserved - sizeof(Cell)) / sizeof(Cell), lispStackCeiling() / sizeof(Cell),
                current + roomUnderLimit() / sizeof(Cell)});
  if (needed > cap) return false;
  const std::size_t target = std::min(std::max(needed, 2 * current), cap);
  if (!makeAccessible(stackArea, (target + 1) * sizeof(Cell))) return false;
  lispStackEnd = lispStackBase + target;
  lispStackSize = target * sizeof(Cell);
  return true;
}
}  // namespace

void setAreaGrowth(bool enabled, std::size_t limit) { settings = AreaGrowth{enabled, limit}; }

AreaGrowth areaGrowth() { return settings; }

std::size_t defaultMemoryLimit() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  std::size_t limit = pages > 0 ? static_cast<std::size_t>(pages) / 2 * pageSize() : std::size_t{1} << 30;
  // The reservations take about twice the limit of address space: under a
  // cap on it, a quarter of the cap leaves the rest to native memory.
  rlimit cap{};
  if (::getrlimit(RLIMIT_AS, &cap) == 0 && cap.rlim_cur != RLIM_INFINITY) {
    limit = std::min(limit, static_cast<std::size_t>(cap.rlim_cur / 4));
  }
  return limit;
}

std::size_t lispStackCeilingFor(bool grows, std::size_t start, std::size_t limit) {
  if (!grows) return start;
  return std::max(start, std::min(lispStackGrowthCeiling, limit / 64));
}

std::size_t lispStackCeiling() { return lispStackCeilingFor(settings.enabled, lispStackSize, settings.limit); }

std::uint8_t* reserveCellHalves(std::size_t size, std::uint8_t*& other) {
  const std::size_t ceiling = std::max(size, std::min(areaCeiling, settings.limit / 2)) + originPadding;
  for (Reservation& half : cellHalf) {
    if (!reserve(half, ceiling, size + originPadding) || !makeAccessible(half, size + originPadding)) {
      releaseCellHalves();
      return nullptr;
    }
    half.start[0] = nilTypeByte;
    half.start[1] = 0;
  }
  other = cellHalf[1].start;
  return cellHalf[0].start;
}

void releaseCellHalves() {
  for (Reservation& half : cellHalf) release(half);
}

std::uint8_t* reserveStringHeap(std::size_t size) {
  const std::size_t ceiling = std::max(size, std::min(areaCeiling, settings.limit));
  if (!reserve(stringArea, ceiling, size) || !makeAccessible(stringArea, size)) {
    release(stringArea);
    return nullptr;
  }
  return stringArea.start;
}

void releaseReservedStringHeap() { release(stringArea); }

Cell* reserveLispStack(std::size_t slots) {
  const std::size_t bytes = (slots + 1) * sizeof(Cell);
  if (!reserve(stackArea, lispStackCeiling() + sizeof(Cell), bytes) || !makeAccessible(stackArea, bytes)) {
    release(stackArea);
    return nullptr;
  }
  return reinterpret_cast<Cell*>(stackArea.start);
}

void releaseReservedLispStack() { release(stackArea); }

bool cellHeapReserved() { return cellHalf[0].start != nullptr; }
bool stringHeapReserved() { return stringArea.start != nullptr; }
bool lispStackReserved() { return stackArea.start != nullptr; }

void growAreasAfterCollection() {
  if (!settings.enabled) return;
  const auto cells = static_cast<std::size_t>(heapNext - heapBase);
  const auto strings = static_cast<std::size_t>(stringHeapNext - stringHeapBase);
  keptByCollection = cells + strings;
  stringsAfterCollection = strings;
  if (cellHeapReserved()) resizeCellHeap(sizeFor(cells, cellHeapCap()));
  if (stringHeapReserved()) resizeStringHeap(sizeFor(strings, stringHeapCap()));
}

bool growCellHeap(std::size_t bytes) {
  if (!settings.enabled || !cellHeapReserved()) return false;
  const std::size_t needed = static_cast<std::size_t>(heapNext - heapBase) + bytes;
  const std::size_t cap = cellHeapCap();
  return needed <= cap && resizeCellHeap(sizeFor(needed, cap));
}

bool growStringHeap(std::size_t bytes) {
  if (!settings.enabled || !stringHeapReserved()) return false;
  // A block ends strictly before the end of the area.
  const std::size_t needed = static_cast<std::size_t>(stringHeapNext - stringHeapBase) + bytes + 1;
  const std::size_t cap = stringHeapCap();
  return needed <= cap && resizeStringHeap(sizeFor(needed, cap));
}

bool growStringHeapInsteadOfCollecting(std::size_t bytes) {
  if (!settings.enabled || !stringHeapReserved()) return false;
  const auto used = static_cast<std::size_t>(stringHeapNext - stringHeapBase);
  const std::size_t madeSince = used > stringsAfterCollection ? used - stringsAfterCollection : 0;
  // As for the cell heap, whose free space after a collection is
  // (liveShareDivisor - 1) times what it kept.
  if (madeSince * (liveShareDivisor - 1) >= keptByCollection) return false;
  const std::size_t needed = used + bytes + 1;
  const std::size_t cap = stringHeapCap();
  return needed <= cap && resizeStringHeap(std::min(std::max(needed, 2 * stringHeapSize), cap));
}

void makeLispStackRoom(std::size_t words) {
  if (!growLispStack(words)) raiseError(errOutOfStack);
}
