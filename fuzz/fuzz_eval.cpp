// Fuzz target: arbitrary text read and evaluated as at the top level, in a
// fresh interpreter with small areas and a bounded number of evaluation
// steps. Files are confined to a scratch directory and standard input is
// empty. An ordinary error is reported as the top level reports it and the
// dialogue goes on; a fatal error, (ERROR 0), EXIT, the end of the input or
// the end of the step budget ends the input.
#include <cstdint>
#include <cstring>

#include "eval/eval.h"
#include "eval/step_budget.h"
#include "harness.h"

namespace {
constexpr AreaSizes evalAreas{16384, 2048, 2048};
// Every allocation collects in the stress mode, so it takes fewer steps.
#ifdef QUORVIN_GC_STRESS
constexpr long stepBudget = 5000;
#else
constexpr long stepBudget = 100000;
#endif

bool isExitSymbol(Cell c) {
  return isSymbol(c) && symbolNameLength(c) >= 4 && std::memcmp(symbolName(c), "EXIT", 4) == 0;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  prepareFuzzProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  startInterpreter(evalAreas, stepBudget, 1u << 20, 2.0);
  {
    InputStream input(data, size);
    bool running = true;
    while (running) {
      try {
        std::fputs("> ", stdout);
        const Cell expression = readCell(input.stream);
        if (expression == symEof && input.stream.eof) break;
        if (isExitSymbol(expression)) break;
        gcRootChain = nullptr;
        const Cell value = evalForm(expression);
        std::fputs("= ", stdout);
        pcell(value, stdout, false);
        std::fputs("\n", stdout);
        if (lispStackTop != lispStackBase) targetInvariantFailed("frames left on the Lisp stack", "");
      } catch (const Error& e) {
        if (e.code <= 0) {
          running = false;
        } else {
          reportError(e.code, e.message);
          if (lispStackTop != lispStackBase) targetInvariantFailed("the report left frames", "");
        }
      } catch (const EvaluationBudgetSpent&) {
        running = false;
      }
    }
  }
  stopInterpreter();
  return 0;
}
