// Reading and printing throughput, in bytes of source text per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "eval/eval.h"
#include "io/io.h"
#include "micro_support.h"

namespace {
// About 1 MB of source in the shape of ordinary programs: function
// definitions with nested lists, numbers, reals and strings, over a
// vocabulary of a few hundred names, as a program of that size would have.
std::string sampleSource(int vocabulary) {
  std::string text;
  for (int i = 0; text.size() < megabyte; ++i) {
    text += "(SETQ FUNCTION-" + std::to_string(i % vocabulary) +
            " '(LAMBDA (X Y) (COND ((NULL X) " + std::to_string(i * 37) +
            ") ((EQ (CAR X) 'VALUE-" + std::to_string((i * 7) % vocabulary) +
            ") (CONS \"some text\" 1.5)) (T (APPEND (CDR X) Y)))))\n";
  }
  return text;
}

const std::string& source() {
  static const std::string text = sampleSource(150);
  return text;
}

void readAll(benchmark::State& state, std::string text) {
  useHeap(64 * megabyte);
  for (auto _ : state) {
    std::FILE* f = fmemopen(text.data(), text.size(), "r");
    Stream stream;
    stream.file = f;
    for (;;) {
      const Cell c = readCell(stream);
      if (c == symEof && stream.eof) break;
      benchmark::DoNotOptimize(c);
    }
    std::fclose(f);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_Read(benchmark::State& state) { readAll(state, source()); }
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);

// The same text with 10000 distinct names: the oblist's 79 chains grow to
// about 130 symbols each, and every lookup walks one.
void BM_ReadManyNames(benchmark::State& state) {
  static const std::string text = sampleSource(5000);
  readAll(state, text);
}
BENCHMARK(BM_ReadManyNames)->Unit(benchmark::kMillisecond);

void BM_Print(benchmark::State& state) {
  useHeap(64 * megabyte);
  // The whole sample as one list, kept live while it is printed.
  Cell data = readText("(" + source() + ")");
  GcRoot root(data);
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* memory = open_memstream(&buffer, &size);
  pcell(data, memory, false);
  std::fclose(memory);
  std::free(buffer);
  std::FILE* sink = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    pcell(data, sink, false);
    std::fflush(sink);
  }
  std::fclose(sink);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_Print)->Unit(benchmark::kMillisecond);
}  // namespace
