// The fuzzing build's bound on the evaluation steps of one input. It is
// compiled into that build only; the normal evaluator has no such test.
#pragma once

#ifdef QUORVIN_FUZZING
#include <atomic>

// Thrown by evalForm once the budget is spent. It is no Error, so no Lisp
// catcher (ERRORSET, LOAD, the top level) takes it: it ends the input.
struct EvaluationBudgetSpent {};

// Steps left; evalForm counts one per call, prepared code one per step of
// the steps it takes as one poll. Another thread (a watchdog) may set it to
// zero.
extern std::atomic<long> evaluationStepsLeft;

// A harness may have the end of the budget press the interrupt key instead,
// once: the step that spends it (or, for steps taken as one poll, the last
// of them) then finds the interrupt flag set, as if the key had been
// pressed during that step. The budget then becomes
// `stepsAfterInterrupt`, and `stepsLeftAtInterrupt` records how far below
// zero the budget had gone at that step, from which the harness knows the
// step at which the interrupt was taken.
extern bool budgetPressesInterrupt;
extern long stepsAfterInterrupt;
extern long stepsLeftAtInterrupt;

// Called with the steps left after a step found the budget spent (`left`
// is below zero): throws EvaluationBudgetSpent, or presses the interrupt
// key as above.
[[gnu::cold, gnu::noinline]] void stepBudgetSpent(long left);
#endif
