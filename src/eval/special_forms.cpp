// The special forms. All but SET receive their argument list unevaluated and
// evaluate its parts from left to right, keeping the lists they walk in
// protected variables.
#include "eval/eval.h"

bool loopExit = false;

namespace {
// True when `list` holds exactly n elements and ends in NIL.
bool hasLength(Cell list, int n) {
  for (; n > 0; --n) {
    if (!isCons(list)) return false;
    list = cdr(list);
  }
  return list == NIL;
}

bool isWellFormedBinding(Cell binding) { return isCons(binding) && isSymbol(car(binding)); }

// Evaluates the init form of a LET or SLET binding (NIL without one).
Cell evalBindingValue(Cell binding) {
  const Cell rest = cdr(binding);
  return isCons(rest) ? evalForm(car(rest)) : NIL;
}

Cell letForm(Cell args, bool sequential) {
  if (!isCons(args)) raiseError(errArgumentCount);
  GcRoot rootArgs(args);
  Cell cursor = car(args);
  GcRoot rootCursor(cursor);
  pushFrame(NIL);
  Cell* frame = currentFrame;
  setFrameKind(frame, bindingFrame);
  while (cursor != NIL) {
    if (!isCons(cursor) || !isWellFormedBinding(car(cursor))) raiseError(errBadLetBinding);
    if (sequential) {
      const Cell value = evalBindingValue(car(cursor));
      // The init form may have altered the binding: its name is read again
      // from the protected cursor and checked again.
      const Cell binding = car(cursor);
      if (!isWellFormedBinding(binding)) raiseError(errBadLetBinding);
      const Cell name = car(binding);
      const unsigned n = frameCount(frame);
      if (n == maxFrameCount) raiseError(errTooManyArguments);
      pushSlot(name);
      pushSlot(symbolValue(name));
      setFrameCount(frame, n + 1);
      setSymbolField(name, value);
    } else {
      pushSlot(NIL);
      const Cell value = evalBindingValue(car(cursor));
      const unsigned n = frameCount(frame);
      if (n == maxFrameCount) raiseError(errTooManyArguments);
      pushSlot(value);
      setFrameCount(frame, n + 1);
    }
    cursor = cdr(cursor);
  }
  if (!sequential) {
    // The init forms may have altered the binding list: it is read again as
    // it now stands, but binds at most the pairs evaluated above. A list
    // that became shorter binds what is there; the pairs left over keep an
    // empty symbol slot, so popping the frame restores nothing for them.
    Cell* pair = frameSlots(frame);
    Cell b = car(args);
    for (unsigned left = frameCount(frame); left > 0 && b != NIL; --left, b = cdr(b), pair += 2) {
      if (!isCons(b) || !isWellFormedBinding(car(b))) raiseError(errBadLetBinding);
      const Cell name = car(car(b));
      pair[0] = name;
      const Cell value = pair[1];
      pair[1] = symbolValue(name);
      setSymbolField(name, value);
    }
  }
  const Cell result = evalSequence(cdr(args));
  popFrame();
  return result;
}
}  // namespace

Cell setSymbolValue(Cell symbol, Cell value) {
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
  if (forms != NIL) raiseError(errListExpected);
  return values.list();
}

Cell fsubrQuote(Cell args) {
  if (!hasLength(args, 1)) raiseError(errArgumentCount);
  return car(args);
}

Cell fsubrAnd(Cell args) {
  GcRoot root(args);
  while (isCons(args)) {
    if (evalForm(car(args)) == NIL) return NIL;
    args = cdr(args);
  }
  if (args != NIL) raiseError(errListExpected);
  return symT;
}

Cell fsubrOr(Cell args) {
  GcRoot root(args);
  while (isCons(args)) {
    if (evalForm(car(args)) != NIL) return symT;
    args = cdr(args);
  }
  if (args != NIL) raiseError(errListExpected);
  return NIL;
}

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
  if (evalForm(car(args)) != NIL) return evalForm(thenForm);
  return elseForm == NIL ? NIL : evalForm(elseForm);
}

Cell fsubrCond(Cell args) {
  GcRoot rootArgs(args);
  Cell clause = NIL;
  GcRoot rootClause(clause);
  while (isCons(args)) {
    clause = car(args);
    if (!isCons(clause)) raiseError(errListExpected);
    const Cell test = evalForm(car(clause));
    if (test != NIL) {
      if (cdr(clause) == NIL) return test;
      return evalSequence(cdr(clause));
    }
    args = cdr(args);
  }
  if (args != NIL) raiseError(errListExpected);
  return NIL;
}

Cell fsubrLoop(Cell args) {
  pushSlot(loopExit ? symT : NIL);
  const bool saved = loopExit;
  loopExit = false;
  if (args == NIL) raiseError(errNullLoop);
  GcRoot rootArgs(args);
  Cell cursor = args;
  GcRoot rootCursor(cursor);
  Cell result = NIL;
  try {
    while (!loopExit) {
      if (!isCons(cursor)) {
        if (cursor != NIL) raiseError(errListExpected);
        cursor = args;
      }
      result = evalForm(car(cursor));
      cursor = cdr(cursor);
    }
  } catch (const Error&) {
    // An error leaving this loop puts back the flag it saved, as a normal
    // end does, so that an outer loop is not ended by this one's UNTIL.
    loopExit = saved;
    throw;
  }
  loopExit = popSlot() != NIL;
  return result;
}

Cell fsubrUntil(Cell args) {
  if (!isCons(args)) raiseError(errArgumentCount);
  GcRoot root(args);
  const Cell test = evalForm(car(args));
  if (test == NIL) return NIL;
  loopExit = true;
  return cdr(args) == NIL ? test : evalSequence(cdr(args));
}

Cell fsubrWhile(Cell args) {
  if (!isCons(args)) raiseError(errArgumentCount);
  GcRoot root(args);
  const Cell test = evalForm(car(args));
  if (test != NIL) return test;
  loopExit = true;
  return evalSequence(cdr(args));
}

Cell fsubrProgn(Cell args) { return evalSequence(args); }

Cell fsubrLet(Cell args) { return letForm(args, false); }

Cell fsubrSlet(Cell args) { return letForm(args, true); }

Cell fsubrList(Cell args) { return evalList(args); }
