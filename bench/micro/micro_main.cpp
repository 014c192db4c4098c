// Entry of quorvin_micro: starts the interpreter's fixed parts, takes the
// one option of its own (--with-1000mb) and hands the rest to the benchmark
// library.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "eval/compile.h"
#include "top/top.h"
#include "micro_support.h"

bool withHugeHeap = false;

namespace {
bool listCheckFailed = false;

std::size_t currentCellBytes = 0;
std::size_t currentStringBytes = 0;

void forgetHeap() {
  releaseHeap();
  releaseStringHeap();
  for (Cell& bucket : oblistBuckets) bucket = NIL;
  nativeFunctionCount = 0;
  gcRootChain = nullptr;
}
}  // namespace

void useHeap(std::size_t cellBytes, std::size_t stringBytes) {
  if (cellBytes == currentCellBytes && stringBytes == currentStringBytes) return;
  if (currentCellBytes != 0) forgetHeap();
  initHeap(cellBytes);
  initSymbols();
  // Prepared lambdas of the heap before hold its offsets.
  resetPreparedCode();
  initStringHeap(stringBytes);
  currentCellBytes = cellBytes;
  currentStringBytes = stringBytes;
}

Cell readText(const std::string& text) {
  std::string source = text;
  std::FILE* f = fmemopen(source.data(), source.size(), "r");
  if (f == nullptr) {
    std::perror("fmemopen");
    return NIL;
  }
  Stream stream;
  stream.file = f;
  const Cell c = readCell(stream);
  std::fclose(f);
  return c;
}

Cell evalText(const std::string& text) { return evalForm(readText(text)); }

std::string builtListProblem(Cell list, std::int32_t length, std::int32_t (*expected)(std::int32_t k)) {
  std::int32_t k = 0;
  for (; isCons(list) && k < length; list = cdr(list), ++k) {
    const Cell element = car(list);
    if (!isInteger(element) || integerValue(element) != expected(k)) {
      return "element " + std::to_string(k) + " is not " + std::to_string(expected(k));
    }
  }
  if (k == length && list == NIL) return {};
  // Count on to the end, which a broken list may never reach.
  for (; isCons(list) && k <= length; list = cdr(list)) ++k;
  return "the list holds " + std::string(k > length ? "more than " : "") + std::to_string(k) +
         " elements, not " + std::to_string(length);
}

void failBenchmark(benchmark::State& state, const std::string& problem) {
  listCheckFailed = true;
  state.SkipWithError(problem.c_str());
}

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--with-1000mb") == 0) {
      withHugeHeap = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int restCount = static_cast<int>(rest.size());

  // Native recursion may go down to a margin above the end of the main
  // thread's stack.
  rlimit limit{};
  std::size_t usable = std::size_t{6} << 20;
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < (std::size_t{8} << 20)) {
    usable = limit.rlim_cur / 2;
  }
  nativeStackLimit = static_cast<const char*>(__builtin_frame_address(0)) - usable;

  try {
    initFloatingPoint();
    initLispStack(1 << 20);
    useHeap(64 * megabyte);
    initConsole();
  } catch (const Error& e) {
    std::fprintf(stderr, "start-up failed: %s\n", errorMessage(e.code).c_str());
    return 1;
  }

  benchmark::Initialize(&restCount, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return listCheckFailed ? 1 : 0;
}
