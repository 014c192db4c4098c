// The cell heap: two areas of cellHeapSize bytes obtained at start-up, one
// filled by a bump pointer, the other the copy space of the next collection.
// When the areas grow, both are reservations that grow together
// (growth.cpp).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "core/cell_budget.h"
#include "core/core.h"

std::uint8_t* heapOrigin = nullptr;
std::uint8_t* heapBase = nullptr;
std::uint8_t* heapNext = nullptr;
std::uint8_t* heapEnd = nullptr;
std::uint8_t* toSpace = nullptr;
std::size_t cellHeapSize = 65536;
GcRoot* gcRootChain = nullptr;
bool gcStressActive = false;

Cell symUndefined = NIL;
Cell symT = NIL;
Cell symLambda = NIL;
Cell symDot = NIL;
Cell symEof = NIL;
Cell symQuote = NIL;

namespace {
// An area is written from one end to the other, by allocation and by every
// collection: for a large one, huge pages save most of the page faults and
// of the address translation misses. Only advice: where the system does not
// take it, nothing changes.
void adviseHugePages(std::uint8_t* area, std::size_t size) {
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return;
  const auto page = static_cast<std::uintptr_t>(pageSize);
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(area) + page - 1) / page * page;
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(area) + size) / page * page;
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

// Each area carries two bytes in front of its first cell, so that reference 0
// (NIL) never names a cell; they read as a type byte that no cell has.
std::uint8_t* obtainArea(std::size_t size) {
  auto* area = static_cast<std::uint8_t*>(std::malloc(size + originPadding));
  if (area != nullptr) {
    adviseHugePages(area, size + originPadding);
    area[0] = nilTypeByte;
    area[1] = 0;
  }
  return area;
}
}  // namespace

void initHeap(std::size_t size) {
  releaseSymbolIndex();  // a new heap begins a new oblist
  cellHeapSize = size;
  toSpace = nullptr;
  if (areaGrowth().enabled) {
    std::uint8_t* copy = nullptr;
    std::uint8_t* area = reserveCellHalves(size, copy);
    if (area == nullptr) raiseError(errFailedHeap);
    heapOrigin = area;
    heapBase = area + originPadding;
    heapNext = heapBase;
    heapEnd = heapBase + size;
    toSpace = copy;
#ifdef QUORVIN_FUZZING
    clearCellBudget();
#endif
    return;
  }
  std::uint8_t* area = obtainArea(size);
  if (area == nullptr) raiseError(errFailedHeap);
  heapOrigin = area;
  heapBase = area + originPadding;
  heapNext = heapBase;
  heapEnd = heapBase + size;
  std::uint8_t* copy = obtainArea(size);
  if (copy == nullptr) raiseError(errFailedHeap);
  toSpace = copy;
#ifdef QUORVIN_FUZZING
  clearCellBudget();
#endif
}

void releaseHeap() {
  releaseSymbolIndex();
  if (cellHeapReserved()) {
    releaseCellHalves();
  } else {
    std::free(heapOrigin);
    std::free(toSpace);
  }
  heapOrigin = heapBase = heapNext = heapEnd = nullptr;
  toSpace = nullptr;
}

std::uint8_t* allocCell(std::size_t n) {
#ifdef QUORVIN_GC_STRESS
  if (gcStressActive) collectGarbage();
#endif
  std::uint8_t* result = heapNext;
  if (static_cast<std::size_t>(heapEnd - heapNext) >= n) {
    heapNext += n;
#ifdef QUORVIN_FUZZING
    if (cellAllocatedHook != nullptr) cellAllocatedHook(n);
#endif
    return result;
  }
  collectGarbage();
  result = heapNext;
  if (static_cast<std::size_t>(heapEnd - heapNext) >= n || growCellHeap(n)) {
    heapNext += n;
#ifdef QUORVIN_FUZZING
    if (cellAllocatedHook != nullptr) cellAllocatedHook(n);
#endif
    return result;
  }
#ifdef QUORVIN_FUZZING
  noteHeapFull(n);
#endif
  raiseError(errOutOfHeap);
}

#ifdef QUORVIN_FUZZING
void (*cellAllocatedHook)(std::size_t) = nullptr;
CellBudgetSpent cellBudgetSpent;

namespace {
bool budgetSet = false;
std::size_t budgetLeft = 0;             // at regionStart
std::uint8_t* regionStart = nullptr;    // the first cell allocated since the last collection
std::size_t allocatedBeforeRegion = 0;  // bytes allocated before it

void startAccounting() {
  regionStart = heapNext;
  allocatedBeforeRegion = 0;
  cellBudgetSpent = CellBudgetSpent{};
}

// The end of the heap the allocator tests: the budget's, when it lies
// before the heap's own.
void applyCellBudget() {
  std::uint8_t* const end = heapBase + cellHeapSize;
  heapEnd = budgetSet && static_cast<std::size_t>(end - regionStart) > budgetLeft ? regionStart + budgetLeft : end;
}
}  // namespace

void cellBudgetBeforeCollection() {
  const auto since = static_cast<std::size_t>(heapNext - regionStart);
  allocatedBeforeRegion += since;
  budgetLeft = budgetLeft > since ? budgetLeft - since : 0;
}

void cellBudgetAfterCollection() {
  regionStart = heapNext;
  applyCellBudget();
}

void setCellBudget(std::size_t bytes) {
  startAccounting();
  budgetSet = true;
  budgetLeft = bytes;
  applyCellBudget();
}

void clearCellBudget() {
  startAccounting();
  budgetSet = false;
  applyCellBudget();
}

std::size_t cellBytesAllocated() { return allocatedBeforeRegion + static_cast<std::size_t>(heapNext - regionStart); }

void noteHeapFull(std::size_t n) {
  if (!budgetSet || heapEnd == heapBase + cellHeapSize) return;
  cellBudgetSpent = {true, cellBytesAllocated(), n, static_cast<std::size_t>(heapNext - heapBase),
                     static_cast<std::size_t>(stringHeapNext - stringHeapBase)};
  // What comes after the report (the run ends: the error is fatal) has the
  // whole heap.
  budgetSet = false;
  applyCellBudget();
}
#endif

namespace {
Cell makeWordCell(CellType type, std::uint32_t word) {
  std::uint8_t* p = allocCell(6);
  writeCellHeader(p, type, 6);
  storeWord(p + offField0, word);
  return cellAtAddress(p);
}
}  // namespace

Cell makeConsCollecting(Cell carValue, Cell cdrValue) {
  GcRoot rootCar(carValue);
  GcRoot rootCdr(cdrValue);
  std::uint8_t* p = allocCell(consSize);  // may move both: read them after
  return writeCons(p, carValue, cdrValue);
}

Cell makeString(std::size_t length) {
  std::uint8_t* p = allocCell(stringSize);
  writeCellHeader(p, String, stringSize);
  storeWord(p + offField0, noBlock);
  Cell cell = cellAtAddress(p);
  std::uint32_t block = allocStringSpace(cell, length);
  storeWord(cellAddress(cell) + offField0, block);
  return cell;
}

Cell makeIntegerCollecting(std::int32_t value) { return writeInteger(allocCell(integerSize), value); }

Cell makeRealCollecting(double value) { return writeReal(allocCell(realSize), value); }

Cell makeSubr(std::uint32_t nativeFunction) { return makeWordCell(Subr, nativeFunction); }
Cell makeFsubr(std::uint32_t nativeFunction) { return makeWordCell(Fsubr, nativeFunction); }
Cell makeFile(std::uint32_t stream) { return makeWordCell(File, stream); }

NativeFunction nativeFunctions[nativeFunctionCapacity] = {};
std::uint32_t nativeFunctionCount = 0;

std::uint32_t addNativeFunction(const NativeFunction& function) {
  for (std::uint32_t i = 1; i <= nativeFunctionCount; ++i) {
    const NativeFunction& entry = nativeFunctions[i];
    if (entry.subr == function.subr && entry.fsubr == function.fsubr) {
      // Names bound to one function share its entry, and so its counts.
      QUORVIN_CHECK(entry.minimumCount == function.minimumCount &&
                    entry.maximumCount == function.maximumCount);
      return i;
    }
  }
  if (nativeFunctionCount + 1 >= nativeFunctionCapacity) std::abort();  // a fixed table of built-ins
  ++nativeFunctionCount;
  nativeFunctions[nativeFunctionCount] = function;
  return nativeFunctionCount;
}

std::int32_t absInteger(std::int32_t value) {
  std::uint32_t u = static_cast<std::uint32_t>(value);
  return value < 0 ? static_cast<std::int32_t>(0u - u) : value;
}
