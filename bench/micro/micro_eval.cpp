// Symbol lookup and the evaluator's three ways of applying a function that
// matter most: a Subr, an arithmetic Subr that makes its result, and a
// lambda expression with two parameters.
#include <benchmark/benchmark.h>

#include <cstring>

#include "top/top.h"
#include "micro_support.h"

namespace {
void BM_FindSymbol(benchmark::State& state) {
  useHeap(64 * megabyte);
  std::size_t i = 0;
  for (auto _ : state) {
    const char* name = builtins[i].name;
    benchmark::DoNotOptimize(findSymbol(name, std::strlen(name)));
    if (++i == builtinCount) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindSymbol);

void BM_FindSymbolMissing(benchmark::State& state) {
  useHeap(64 * megabyte);
  const char* names[] = {"NO-SUCH-NAME", "CADDR", "X1", "FOOBAR", "LAMBDAS", "Q"};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(findSymbol(names[i], std::strlen(names[i])));
    if (++i == 6) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindSymbolMissing);

// Evaluates the form again and again; the form stays protected, and no
// frame is left behind.
void evaluateRepeatedly(benchmark::State& state, const char* setup, const char* text) {
  useHeap(64 * megabyte);
  evalText(setup);
  Cell form = readText(text);
  GcRoot root(form);
  for (auto _ : state) {
    benchmark::DoNotOptimize(evalForm(form));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SubrCall(benchmark::State& state) {
  evaluateRepeatedly(state, "(SETQ L '(1 2))", "(CAR L)");
}
BENCHMARK(BM_SubrCall);

void BM_SubrCallTwoArguments(benchmark::State& state) {
  evaluateRepeatedly(state, "(PROGN (SETQ A 'X) (SETQ B 'Y))", "(EQ A B)");
}
BENCHMARK(BM_SubrCallTwoArguments);

void BM_IntegerAdd(benchmark::State& state) {
  evaluateRepeatedly(state, "(PROGN (SETQ A 20) (SETQ B 22))", "(+ A B)");
}
BENCHMARK(BM_IntegerAdd);

void BM_LambdaCall(benchmark::State& state) {
  evaluateRepeatedly(state, "(PROGN (SETQ F '(LAMBDA (X Y) Y)) (SETQ A 1) (SETQ B 2))", "(F A B)");
}
BENCHMARK(BM_LambdaCall);

void BM_FsubrCall(benchmark::State& state) {
  evaluateRepeatedly(state, "(SETQ A 1)", "(IF A A)");
}
BENCHMARK(BM_FsubrCall);
}  // namespace
