// Allocation: makeCons and makeInteger in a heap with nothing live, so the
// collections that allocation starts copy only the initial symbols.
#include <benchmark/benchmark.h>

#include "micro_support.h"

namespace {
void BM_MakeCons(benchmark::State& state) {
  useHeap(64 * megabyte);
  for (auto _ : state) {
    benchmark::DoNotOptimize(makeCons(NIL, NIL));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * consSize);
}
BENCHMARK(BM_MakeCons);

void BM_MakeInteger(benchmark::State& state) {
  useHeap(64 * megabyte);
  std::int32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(makeInteger(i++));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MakeInteger);

// A list of 1000 small integers, built again and again: the shape of the
// lists workload without the evaluator. In the 64 KB heap a collection
// comes every few lists and moves the list being built. Each list is checked
// against what it should hold, outside the timing. There, too, a few
// garbage Integers leave the free space 4 bytes past a multiple of 16 (the
// bytes of one element), so that the heap runs out at a makeInteger: the
// collection then comes while the list is held by its GcRoot alone.
void BM_BuildList1000(benchmark::State& state) {
  useHeap(static_cast<std::size_t>(state.range(0)) * 1024);
  constexpr std::int32_t length = 1000;
  const auto expected = [](std::int32_t k) { return length - 1 - k; };
  Cell list = NIL;
  GcRoot root(list);
  for (auto _ : state) {
    list = NIL;
    for (std::int32_t i = 0; i < length; ++i) {
      // The integer first: `list` is read only once nothing can move it.
      const Cell element = makeInteger(i);
      list = makeCons(element, list);
    }
    benchmark::DoNotOptimize(list);
    state.PauseTiming();
    const std::string problem = builtListProblem(list, length, expected);
    while ((heapEnd - heapNext) % (integerSize + consSize) != 4) benchmark::DoNotOptimize(makeInteger(0));
    state.ResumeTiming();
    if (!problem.empty()) {
      failBenchmark(state, problem);
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * length);
}
BENCHMARK(BM_BuildList1000)->ArgName("heap_kb")->Arg(64)->Arg(64 * 1024);
}  // namespace
