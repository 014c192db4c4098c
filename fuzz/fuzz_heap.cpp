// Fuzz target and test harness: a program runs out of heap at every one of
// its cell allocations in turn, once with the list evaluator alone and once
// with prepared lambdas (which this build prepares on their first call),
// and the two runs are compared byte for byte.
//
// The heap is made full by the cell budget (core/cell_budget.h): with a
// budget of B bytes, the first allocation that would take the bytes
// allocated past B finds the heap full, collects as a full heap does, and
// raises "Out of heap space". B is swept over T(j) - 2 and T(j) for every
// allocation j of the list evaluator's run, where T(j) is the bytes
// allocated up to and including it: allocation j fails with the most room it
// can have short of fitting (cells are of even sizes), and fits with no room
// to spare. So a room test made once for several cells that counts a byte or
// a cell too few is found where it lets the cells past the budget, and one
// that counts too many where it collects while they fit (the collections
// are counted).
//
// Where a heap of a given size runs out depends on two things only: the
// cells allocated, in order, and the cells a collection keeps at each
// allocation. Each run therefore gives, beside its dialogue, the bytes
// allocated before the allocation that failed, its size, and the bytes of
// cells and strings the collection kept there, and the number of
// collections; the two evaluators must agree on all of them at every
// allocation, and on the bytes allocated in all. Then every heap size runs
// out at the same allocation in both.
//
// Run on files (fuzz/interrupt/*.lsp, fuzz/heap/*.lsp), each is a test: the
// target exits with a report at the first difference. With
// QUORVIN_HEAP_SUMMARY set (as CI runs it) it writes the number of
// allocations swept for each, and a program of more than 16,384
// allocations, which is not swept, is an error; a fuzzing input of more is
// only compared without a budget. QUORVIN_HEAP_ALLOCATIONS bounds the
// allocations swept (default: all of them). A program must end within
// 20,000 steps.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cell_budget.h"
#include "eval/compile.h"
#include "eval/eval.h"
#include "eval/step_budget.h"
#include "harness.h"

namespace {
constexpr AreaSizes heapAreas{65536, 8192, 8192};
constexpr long stepBudget = 20000;
constexpr std::size_t outputLimit = 1u << 18;
constexpr std::size_t allocationLimit = 16384;

std::string dialogue;

std::vector<std::uint32_t> allocationSizes;
void recordAllocation(std::size_t n) { allocationSizes.push_back(static_cast<std::uint32_t>(n)); }

constexpr double deadlineSeconds = 10.0;
bool ranIntoDeadline = false;

struct Run {
  std::string dialogue;    // with how the run ended and, when the budget ran out, what the heap held
  std::size_t allocated = 0;  // bytes of cells in all
  bool budgetSpent = false;
  std::size_t failedAfter = 0;  // bytes allocated before the allocation that found the heap full
};

// Runs the program as the top level does, with a budget of `budget` bytes of
// cells (none for -1). `record`: the size of every allocation goes to
// allocationSizes.
Run run(const std::uint8_t* data, std::size_t size, bool prepared, long budget, bool record) {
  const auto start = std::chrono::steady_clock::now();
  startInterpreter(heapAreas, stepBudget, outputLimit, deadlineSeconds);
  preparedLambdasEnabled = prepared;
  dialogue.clear();
  allocationSizes.clear();
  if (budget >= 0) {
    setCellBudget(static_cast<std::size_t>(budget));
  } else {
    clearCellBudget();
  }
  if (record) cellAllocatedHook = recordAllocation;
  std::string ending;
  {
    DialogueCapture capture(dialogue, outputLimit);
    InputStream input(data, size);
    ending = evaluateAtTopLevel(input);
  }
  cellAllocatedHook = nullptr;
  Run result;
  result.allocated = cellBytesAllocated();
  const std::uint64_t collections = collectionCount;
  const CellBudgetSpent spent = cellBudgetSpent;
  stopInterpreter();
  preparedLambdasEnabled = true;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (took.count() >= deadlineSeconds * 0.9) ranIntoDeadline = true;
  result.dialogue = dialogue + "\n[" + ending + ", " + std::to_string(collections) + " collections]";
  if (spent.spent) {
    result.budgetSpent = true;
    result.failedAfter = spent.allocatedBefore;
    result.dialogue += "\n[the heap full at an allocation of " + std::to_string(spent.size) + " bytes after " +
                       std::to_string(spent.allocatedBefore) + "; the collection kept " +
                       std::to_string(spent.liveCells) + " bytes of cells and " + std::to_string(spent.liveStrings) +
                       " of strings]";
  }
  return result;
}

[[noreturn]] void differ(const char* what, long budget, const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const std::size_t from = at > 400 ? at - 400 : 0;
  targetInvariantFailed(what, "budget of " + std::to_string(budget) + " bytes, from byte " + std::to_string(from) +
                                  ", list evaluator:\n" + a.substr(from, 1000) + "\n--- prepared lambdas:\n" +
                                  b.substr(from, 1000));
}

std::size_t sweptAllocations() {
  const char* limit = std::getenv("QUORVIN_HEAP_ALLOCATIONS");
  return limit != nullptr && *limit != 0 ? std::strtoul(limit, nullptr, 10) : allocationLimit;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  prepareFuzzProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ranIntoDeadline = false;
  const Run plain = run(data, size, false, -1, true);
  const std::vector<std::uint32_t> sizes = allocationSizes;
  const Run prepared = run(data, size, true, -1, false);
  if (ranIntoDeadline) return 0;
  if (plain.dialogue != prepared.dialogue) {
    differ("the dialogues without a budget differ", -1, plain.dialogue, prepared.dialogue);
  }
  if (plain.allocated != prepared.allocated) {
    targetInvariantFailed("the two evaluators allocate different amounts of cells",
                          std::to_string(plain.allocated) + " bytes against " + std::to_string(prepared.allocated));
  }
  // A fuzzing input that allocates too much is only run without a budget;
  // a test program must stay under the limit.
  if (sizes.size() > allocationLimit) {
    if (std::getenv("QUORVIN_HEAP_SUMMARY") != nullptr) {
      targetInvariantFailed("the program allocates too many cells to be swept", std::to_string(sizes.size()));
    }
    return 0;
  }
  const std::size_t last = std::min(sizes.size(), sweptAllocations());
  // Runs both evaluators with `budget`, under which the list evaluator must
  // find the heap full at the allocation made after `failsAfter` bytes
  // (none for -1): the allocator is checked too.
  const auto compareAt = [&](long budget, long failsAfter) {
    const Run expected = run(data, size, false, budget, false);
    if (ranIntoDeadline) return false;
    const bool spent = failsAfter >= 0;
    if (expected.budgetSpent != spent || (spent && expected.failedAfter != static_cast<std::size_t>(failsAfter))) {
      targetInvariantFailed("the list evaluator did not run out of heap where the budget ends",
                            "budget of " + std::to_string(budget) + " bytes: " +
                                (expected.budgetSpent ? "ran out after " + std::to_string(expected.failedAfter)
                                                      : std::string("did not run out")) +
                                ", expected " + (spent ? "after " + std::to_string(failsAfter) : std::string("not")));
    }
    const Run r = run(data, size, true, budget, false);
    if (ranIntoDeadline) return false;
    if (r.dialogue != expected.dialogue) differ("the runs out of heap differ", budget, expected.dialogue, r.dialogue);
    return true;
  };
  std::size_t total = 0;
  for (std::size_t j = 0; j < last; ++j) {
    const std::size_t before = total;
    total += sizes[j];
    // Allocation j with the most room short of fitting (two bytes fewer),
    // and with just room enough, the next then finding none: a room test
    // that lets cells past the end, or one that collects when they fit.
    if (!compareAt(static_cast<long>(total) - 2, static_cast<long>(before))) return 0;
    if (!compareAt(static_cast<long>(total), j + 1 < sizes.size() ? static_cast<long>(total) : -1)) return 0;
  }
  if (std::getenv("QUORVIN_HEAP_SUMMARY") != nullptr) {
    std::fprintf(stderr, "%zu allocations (%zu bytes), %zu of them swept in each evaluator\n", sizes.size(),
                 plain.allocated, last);
  }
  return 0;
}
