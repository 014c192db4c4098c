// Collection as a function of live data: a list of small integers (16 bytes
// of heap per element) of 1, 10, 100 and (with --with-1000mb) 1000 MB kept
// live in a heap twice that size; and a collection with nothing live in
// heaps of those sizes, which should cost the same whatever the size.
#include <benchmark/benchmark.h>

#include "micro_support.h"

namespace {
constexpr std::size_t elementBytes = consSize + integerSize;

void BM_CollectLive(benchmark::State& state) {
  const auto liveMb = static_cast<std::size_t>(state.range(0));
  if (liveMb >= 1000 && !withHugeHeap) {
    state.SkipWithError("needs --with-1000mb");
    for (auto _ : state) {
    }
    return;
  }
  const std::size_t liveBytes = liveMb * megabyte;
  useHeap(2 * liveBytes);
  const std::size_t length = liveBytes / elementBytes;
  Cell list = NIL;
  GcRoot root(list);
  for (std::size_t i = length; i > 0; --i) {
    // The integer first: `list` is read only once nothing can move it.
    const Cell element = makeInteger(static_cast<std::int32_t>(i & 1023));
    list = makeCons(element, list);
  }
  collectGarbage();  // touches the second area once, outside the timing
  for (auto _ : state) {
    collectGarbage();
  }
  // The list, moved by every collection, still holds what was built.
  const std::string problem = builtListProblem(list, static_cast<std::int32_t>(length),
                                              [](std::int32_t k) { return (k + 1) & 1023; });
  if (!problem.empty()) failBenchmark(state, problem);
  const auto survived = static_cast<double>(heapNext - heapBase);
  state.counters["live_MB"] = survived / static_cast<double>(megabyte);
  // Seconds of collection per MB that survives (printed with an SI prefix:
  // 1.2m is 1.2 ms per MB).
  state.counters["s_per_MB"] = benchmark::Counter(
      survived / static_cast<double>(megabyte),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(survived));
}
BENCHMARK(BM_CollectLive)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_CollectEmpty(benchmark::State& state) {
  const auto heapMb = static_cast<std::size_t>(state.range(0));
  if (heapMb >= 2000 && !withHugeHeap) {
    state.SkipWithError("needs --with-1000mb");
    for (auto _ : state) {
    }
    return;
  }
  useHeap(heapMb * megabyte);
  collectGarbage();
  for (auto _ : state) {
    collectGarbage();
  }
  state.counters["live_bytes"] = static_cast<double>(heapNext - heapBase);
}
BENCHMARK(BM_CollectEmpty)->Arg(2)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);
}  // namespace
