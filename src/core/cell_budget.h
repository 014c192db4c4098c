// The fuzzing build's bound on the bytes of cells a program may allocate:
// once they are spent, the heap reads as full, as a heap of just the size
// that holds them would. It is compiled into that build only.
//
// The bound is kept by moving the end of the heap that the allocator tests
// (heapEnd) to where the budget ends, when that lies before the heap's own
// end: every room test, inline or not, sees the budget as it would see a
// full heap. An allocation that does not fit then collects, as always, and
// still does not fit (a collection keeps the budget: only new cells count),
// so the allocator raises "Out of heap space", as it does when the heap is
// full. What the collection kept is recorded first.
#pragma once

#ifdef QUORVIN_FUZZING
#include <cstddef>

// The budget: `bytes` more bytes of cells may be allocated from now on.
void setCellBudget(std::size_t bytes);
// No budget (the start).
void clearCellBudget();
// The bytes of cells allocated since the heap was made (after start-up:
// since setCellBudget or clearCellBudget last ran).
std::size_t cellBytesAllocated();

// What the heap held when the budget made it full.
struct CellBudgetSpent {
  bool spent = false;
  std::size_t allocatedBefore = 0;  // bytes of cells allocated before the allocation that failed
  std::size_t size = 0;             // the size of that allocation
  std::size_t liveCells = 0;        // bytes of cells the collection kept
  std::size_t liveStrings = 0;      // bytes of the string heap it kept
};
extern CellBudgetSpent cellBudgetSpent;

// Called by every collection: before it, to count the cells allocated since
// the last one; after it, to bring the end of the heap in line with the
// budget. (Growing areas move the end of their own; the harnesses that set
// a budget keep the areas fixed.)
void cellBudgetBeforeCollection();
void cellBudgetAfterCollection();
// Called by the allocator when, after a collection, an allocation does not
// fit: records what the heap holds when that is the budget's doing.
void noteHeapFull(std::size_t n);
#endif
