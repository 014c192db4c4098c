// Fuzz target: every input is evaluated twice, as at the top level, in a
// fresh interpreter each time: once by the list evaluator alone and once
// with prepared lambdas. The two dialogues (values, error messages,
// backtraces, everything written to standard output) must be the same byte
// for byte, and so must the way the input ended (its end, EXIT, a fatal
// error with its code, the end of the step budget). Programs that change
// their own lambdas and forms come from the transcript seeds (code_is_data
// among them) and from the mutations of RPLACA, RPLACD, PUT and REMPROP.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "eval/compile.h"
#include "eval/eval.h"
#include "eval/step_budget.h"
#include "harness.h"

namespace {
constexpr AreaSizes compareAreas{16384, 2048, 2048};
#ifdef QUORVIN_GC_STRESS
constexpr long stepBudget = 3000;
#else
constexpr long stepBudget = 50000;
#endif
constexpr std::size_t outputLimit = 1u << 16;

// The dialogue of one run. Past the limit, every write presses the
// interrupt key, at the same write in both runs.
std::string dialogue;

// The watchdog presses the interrupt key after this long (native loops over
// circular lists end only so); a run that got that far is not compared,
// since the key then comes at a moment of its own.
constexpr double deadlineSeconds = 2.0;
bool ranIntoDeadline = false;

std::string run(const std::uint8_t* data, std::size_t size, bool prepared) {
  const auto start = std::chrono::steady_clock::now();
  startInterpreter(compareAreas, stepBudget, outputLimit, deadlineSeconds);
  preparedLambdasEnabled = prepared;
  dialogue.clear();
  std::string ending;
  {
    DialogueCapture capture(dialogue, outputLimit);
    InputStream input(data, size);
    ending = evaluateAtTopLevel(input);
  }
  stopInterpreter();
  preparedLambdasEnabled = true;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (took.count() >= deadlineSeconds * 0.9) ranIntoDeadline = true;
  return dialogue + "\n[" + ending + "]";
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  prepareFuzzProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ranIntoDeadline = false;
  const std::string plain = run(data, size, false);
  const std::string prepared = run(data, size, true);
  if (plain != prepared && !ranIntoDeadline) {
    std::size_t at = 0;
    while (at < plain.size() && at < prepared.size() && plain[at] == prepared[at]) ++at;
    const std::size_t from = at > 200 ? at - 200 : 0;
    targetInvariantFailed("the dialogues of the list evaluator and of prepared lambdas differ",
                          "from byte " + std::to_string(from) + ", list evaluator:\n" +
                              plain.substr(from, 600) + "\n--- prepared lambdas:\n" + prepared.substr(from, 600));
  }
  return 0;
}
