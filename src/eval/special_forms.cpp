// The special forms. All but SET receive their argument list unevaluated and
// evaluate its parts from left to right, keeping the lists they walk in
// protected variables.
#include "eval/eval.h"

// Evaluates control flow, assignment and binding by handing subforms to evalForm and evalSequence.
// A loop ends through the shared flag loopExit: UNTIL and WHILE set it, and loopFrom tests it
// before each form, so the form being evaluated finishes first and supplies the loop's value. SET
// and SETQ both store through setSymbolValue, LET and SLET both go through letForm.
bool loopExit = false;

namespace {
// True when `list` holds exactly n elements and ends in NIL.
bool hasLength(Cell list, int n) {
  // Takes at most n steps, so a circular list ends too: with n = 2, (A B) leaves NIL and passes,
  // while (A B C) leaves (C) and fails.
  for (; n > 0; --n) {
    if (!isCons(list)) return false;
    list = cdr(list);
  }
  return list == NIL;
}

// AND (`isAnd`) and OR over their forms.
template <bool isAnd>
[[gnu::always_inline]] inline Cell logicForm(Cell args) {
  GcRoot root(args);
  while (isCons(args)) {
    if (logicDecides(isAnd, evalForm(car(args)))) return logicAnswer(isAnd, true);
    args = cdr(args);
  }
  if (args != NIL) raiseError(errListExpected);
  return logicAnswer(isAnd, false);
}

// Evaluates the init form of a LET or SLET binding (NIL without one).
Cell evalBindingValue(Cell binding) {
  const Cell rest = cdr(binding);
  return isCons(rest) ? evalForm(car(rest)) : NIL;
}
}  // namespace

Cell setSymbolValue(Cell symbol, Cell value) {
  // Both checks come before the store, so a refused symbol keeps its value.
  if (!isSymbol(symbol)) raiseError(errSymbolExpected);
  if (isSpecialSymbol(symbol)) raiseError(errSpecialSymbol);
  setSymbolField(symbol, value);
  return value;
}

Cell evalList(Cell forms) {
  GcRoot rootForms(forms);
  ListBuilder values;
  while (isCons(forms)) {
    values.append(evalForm(car(forms)));
    forms = cdr(forms);
  }
  // A dotted tail shows only here: (A B . C) raises after A and B were evaluated, with their side
  // effects kept.
  if (forms != NIL) raiseError(errListExpected);
  return values.list();
}

Cell fsubrQuote(Cell args) {
  if (!hasLength(args, 1)) raiseError(errArgumentCount);
  return car(args);
}

Cell fsubrAnd(Cell args) { return logicForm<true>(args); }

Cell fsubrOr(Cell args) { return logicForm<false>(args); }

Cell subrSet(int, Cell* args) {
  return setSymbolValue(args[0], args[1]);
}

Cell fsubrSetq(Cell args) {
  if (!hasLength(args, 2)) raiseError(errArgumentCount);
  // The symbol is taken before the evaluation, which may alter the form.
  Cell symbol = car(args);
  GcRoot root(symbol);
  const Cell value = evalForm(car(cdr(args)));
  return setSymbolValue(symbol, value);
}

Cell fsubrIf(Cell args) {
  if (!isCons(args) || !isCons(cdr(args))) raiseError(errArgumentCount);
  // Both branches are taken before the test is evaluated, which may alter
  // the form.
  Cell thenForm = car(cdr(args));
  Cell elseForm = NIL;
  const Cell afterThen = cdr(cdr(args));
  if (afterThen != NIL) {
    if (!isCons(afterThen)) raiseError(errListExpected);
    if (cdr(afterThen) != NIL) raiseError(errArgumentCount);
    elseForm = car(afterThen);
  }
  GcRoot rootThen(thenForm);
  GcRoot rootElse(elseForm);
  const Cell test = evalForm(car(args));
  switch (ifBranch(test, ifEvaluatesElse(elseForm))) {
    case 1: return evalForm(thenForm);
    case 2: return evalForm(elseForm);
    default: return NIL;
  }
}

Cell fsubrCond(Cell args) {
  GcRoot rootArgs(args);
  Cell clause = NIL;
  GcRoot rootClause(clause);
  while (isCons(args)) {
    clause = car(args);
    if (!isCons(clause)) raiseError(errListExpected);
    const Cell test = evalForm(car(clause));
    if (test != NIL) return condClauseValue(test, cdr(clause) == NIL, [&clause]() __attribute__((always_inline)) { return evalSequence(cdr(clause)); });
    args = cdr(args);
  }
  if (args != NIL) raiseError(errListExpected);
  return NIL;
}

Cell loopFrom(const Cell& args, Cell& cursor) {
  Cell result = NIL;
  while (!loopExit) {
    if (!isCons(cursor)) {
      if (cursor != NIL) raiseError(errListExpected);
      // Wraps round to the first form. The args must not be NIL, which fsubrLoop refuses, since
      // the car below is taken without another check.
      cursor = args;
    }
    result = evalForm(car(cursor));
    cursor = cdr(cursor);
  }
  return result;
}

Cell fsubrLoop(Cell args) {
  return withLoopExit([args] {
        if (args == NIL) raiseError(errNullLoop);
      },
      [&args] {
        GcRoot rootArgs(args);
        Cell cursor = args;
        GcRoot rootCursor(cursor);
        return loopFrom(args, cursor);
      });
}

Cell fsubrUntil(Cell args) {
  if (!isCons(args)) raiseError(errArgumentCount);
  GcRoot root(args);
  const Cell test = evalForm(car(args));
  if (!exitTestEnds(true, test)) return test;
  return exitLoop(true, test, cdr(args), evalSequence);
}

Cell fsubrWhile(Cell args) {
  if (!isCons(args)) raiseError(errArgumentCount);
  GcRoot root(args);
  const Cell test = evalForm(car(args));
  if (!exitTestEnds(false, test)) return test;
  return exitLoop(false, test, cdr(args), evalSequence);
}

Cell fsubrProgn(Cell args) { return evalSequence(args); }

Cell fsubrLet(Cell args) {
  return letForm(args, false, [](Cell cursor) { return evalBindingValue(car(cursor)); }, evalSequence);
}

Cell fsubrSlet(Cell args) {
  return letForm(args, true, [](Cell cursor) { return evalBindingValue(car(cursor)); }, evalSequence);
}

Cell fsubrList(Cell args) { return evalList(args); }
