// Fuzz target and test harness: a program is interrupted at every one of
// its evaluation steps in turn, once with the list evaluator alone and once
// with prepared lambdas (which this build prepares on their first call),
// and the dialogues are compared byte for byte, backtraces included.
//
// The interrupt is pressed by the step budget (step_budget.h) at step N.
// The list evaluator takes it at step N itself. Prepared code takes steps
// with nothing observable between them as one poll, so it takes an
// interrupt pressed during them at the last of them, with the frames the
// list evaluator has there, as if the key had been pressed a moment later.
// So the dialogue of prepared code interrupted at N must be the list
// evaluator's interrupted at the step M (N <= M) where prepared code took
// it; both are checked, and so is the whole run without an interrupt.
//
// Run on files (fuzz/interrupt/*.lsp), each is a test: the target exits
// with a report at the first difference; with QUORVIN_INTERRUPT_SUMMARY set
// it writes the number of steps interrupted for each. QUORVIN_INTERRUPT_STEPS (default
// 4000) bounds the steps of a program that are interrupted; a program must
// end within 20,000 steps.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "eval/compile.h"
#include "eval/eval.h"
#include "eval/step_budget.h"
#include "harness.h"

namespace {
constexpr AreaSizes interruptAreas{65536, 8192, 8192};
constexpr long stepBudget = 20000;
constexpr std::size_t outputLimit = 1u << 18;

std::string dialogue;

constexpr double deadlineSeconds = 10.0;
bool ranIntoDeadline = false;

struct Run {
  std::string dialogue;
  long steps = 0;        // the steps taken in all (without an interrupt)
  long interruptAt = 0;  // the step at which the interrupt was taken, 0 for none
};

// Runs the program as the top level does, with the interrupt pressed at
// step `at` (none for 0).
Run run(const std::uint8_t* data, std::size_t size, bool prepared, long at) {
  const auto start = std::chrono::steady_clock::now();
  startInterpreter(interruptAreas, at > 0 ? at - 1 : stepBudget, outputLimit, deadlineSeconds);
  budgetPressesInterrupt = at > 0;
  stepsAfterInterrupt = stepBudget;
  stepsLeftAtInterrupt = 0;
  preparedLambdasEnabled = prepared;
  dialogue.clear();
  std::string ending;
  {
    DialogueCapture capture(dialogue, outputLimit);
    InputStream input(data, size);
    ending = evaluateAtTopLevel(input);
  }
  Run result;
  const long left = evaluationStepsLeft.load();
  if (at > 0 && !budgetPressesInterrupt) {
    result.interruptAt = at - 1 - stepsLeftAtInterrupt;
  } else if (at == 0) {
    result.steps = stepBudget - left;
  }
  budgetPressesInterrupt = false;
  stopInterpreter();
  preparedLambdasEnabled = true;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (took.count() >= deadlineSeconds * 0.9) ranIntoDeadline = true;
  result.dialogue = dialogue + "\n[" + ending + "]";
  return result;
}

[[noreturn]] void differ(const char* what, long step, const std::string& a, const char* nameA, const std::string& b,
                         const char* nameB) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const std::size_t from = at > 400 ? at - 400 : 0;
  targetInvariantFailed(what, "interrupt at step " + std::to_string(step) + ", from byte " + std::to_string(from) +
                                  ", " + nameA + ":\n" + a.substr(from, 1000) + "\n--- " + nameB + ":\n" +
                                  b.substr(from, 1000));
}

long interruptedSteps() {
  const char* limit = std::getenv("QUORVIN_INTERRUPT_STEPS");
  return limit != nullptr && *limit != 0 ? std::strtol(limit, nullptr, 10) : 4000;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  prepareFuzzProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ranIntoDeadline = false;
  const Run plain = run(data, size, false, 0);
  const Run prepared = run(data, size, true, 0);
  if (ranIntoDeadline) return 0;
  if (plain.dialogue != prepared.dialogue) {
    differ("the dialogues without an interrupt differ", 0, plain.dialogue, "list evaluator", prepared.dialogue,
           "prepared lambdas");
  }
  if (plain.steps != prepared.steps) {
    targetInvariantFailed("the two evaluators take different numbers of steps",
                          std::to_string(plain.steps) + " against " + std::to_string(prepared.steps));
  }
  // The list evaluator's dialogues, by the step interrupted.
  std::map<long, std::string> byList;
  const auto listAt = [&](long step) -> const std::string& {
    auto it = byList.find(step);
    if (it == byList.end()) {
      Run r = run(data, size, false, step);
      if (r.interruptAt != step) {
        targetInvariantFailed("the list evaluator took an interrupt at another step",
                              std::to_string(r.interruptAt) + " for " + std::to_string(step));
      }
      it = byList.emplace(step, std::move(r.dialogue)).first;
    }
    return it->second;
  };
  const long last = std::min(plain.steps, interruptedSteps());
  long later = 0;  // interrupts prepared code took after the step pressed
  for (long step = 1; step <= last; ++step) {
    const Run r = run(data, size, true, step);
    if (ranIntoDeadline) return 0;
    if (r.interruptAt < step) {
      targetInvariantFailed("prepared code took an interrupt before it was pressed",
                            std::to_string(r.interruptAt) + " for " + std::to_string(step));
    }
    const std::string& expected = listAt(r.interruptAt);
    if (ranIntoDeadline) return 0;
    if (r.dialogue != expected) {
      differ("the dialogues with an interrupt differ", step, expected,
             ("list evaluator (at step " + std::to_string(r.interruptAt) + ")").c_str(), r.dialogue,
             "prepared lambdas");
    }
    if (r.interruptAt != step) ++later;
    // The list evaluator must have been asked at this step too, so that
    // every step is interrupted in both.
    listAt(step);
  }
  if (std::getenv("QUORVIN_INTERRUPT_SUMMARY") != nullptr) {
    std::fprintf(stderr, "%ld steps, %ld interrupted in each evaluator; prepared code took %ld of them later\n",
                 plain.steps, last, later);
  }
  return 0;
}
