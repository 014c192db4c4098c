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
// lists workload without the evaluator.
void BM_BuildList1000(benchmark::State& state) {
  useHeap(64 * megabyte);
  for (auto _ : state) {
    Cell list = NIL;
    GcRoot root(list);
    for (std::int32_t i = 0; i < 1000; ++i) list = makeCons(makeInteger(i), list);
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_BuildList1000);
}  // namespace
