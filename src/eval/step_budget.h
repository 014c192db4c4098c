// The fuzzing build's bound on the evaluation steps of one input. It is
// compiled into that build only; the normal evaluator has no such test.
#pragma once

#ifdef QUORVIN_FUZZING
#include <atomic>

// Thrown by evalForm once the budget is spent. It is no Error, so no Lisp
// catcher (ERRORSET, LOAD, the top level) takes it: it ends the input.
struct EvaluationBudgetSpent {};

// Steps left; evalForm counts one per call. Another thread (a watchdog) may
// set it to zero.
extern std::atomic<long> evaluationStepsLeft;
#endif
