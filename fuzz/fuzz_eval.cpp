// Fuzz target: arbitrary text read and evaluated as at the top level, in a
// fresh interpreter with small areas and a bounded number of evaluation
// steps. Files are confined to a scratch directory and standard input is
// empty. An ordinary error is reported as the top level reports it and the
// dialogue goes on; a fatal error, (ERROR 0), EXIT, the end of the input or
// the end of the step budget ends the input.
#include <cstdint>

#include "harness.h"

namespace {
constexpr AreaSizes evalAreas{16384, 2048, 2048};
// Every allocation collects in the stress mode, so it takes fewer steps.
#ifdef QUORVIN_GC_STRESS
constexpr long stepBudget = 5000;
#else
constexpr long stepBudget = 100000;
#endif
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  prepareFuzzProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  startInterpreter(evalAreas, stepBudget, 1u << 20, 2.0);
  {
    InputStream input(data, size);
    evaluateAtTopLevel(input);
  }
  stopInterpreter();
  return 0;
}
