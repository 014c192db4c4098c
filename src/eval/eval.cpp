// evalForm and the four ways of applying a function. The frame that
// evalForm pushes for an application is the current frame while the
// function runs; it is popped on normal return and left in place when an
// error unwinds, for the catcher to pop.
#include "eval/compile.h"
#include "eval/eval.h"
#include "eval/step_budget.h"

#ifdef QUORVIN_FUZZING
std::atomic<long> evaluationStepsLeft{0};
bool budgetPressesInterrupt = false;
long stepsAfterInterrupt = 0;
long stepsLeftAtInterrupt = 0;

void stepBudgetSpent(long left) {
  if (!budgetPressesInterrupt) throw EvaluationBudgetSpent{};
  budgetPressesInterrupt = false;
  stepsLeftAtInterrupt = left;
  evaluationStepsLeft.store(stepsAfterInterrupt, std::memory_order_relaxed);
  interruptFlag = 1;
}
#endif

Cell illegalFunctionForm = NIL;
Cell illegalFunctionValue = NIL;
std::uint64_t illegalFunctionCollection = 0;

namespace {
// "Illegal function" for the form of the current frame, whose function
// position evaluated to `fn`: the value is noted for the culprit line.
[[noreturn, gnu::noinline, gnu::cold]] void illegalFunction(Cell fn) {
  illegalFunctionForm = frameForm(currentFrame);
  illegalFunctionValue = fn;
  illegalFunctionCollection = collectionCount;
  raiseError(errIllegalFunction);
}

Cell callSubr(Cell subr) {
  const NativeFunction& native = nativeFunctions[nativeIndex(subr)];
  Cell* frame = currentFrame;
  evalArgs(cdr(frameForm(frame)));
  return applySubrInFrame(native, frame);
}

Cell callFsubr(Cell fsubr) {
  const FsubrFn fn = nativeFunctions[nativeIndex(fsubr)].fsubr;
  Cell* frame = currentFrame;
  const Cell args = cdr(frameForm(frame));
  pushSlot(args);
  setFrameCount(frame, 1);
  const Cell result = fn(args);
  popFrame();
  return result;
}

// bindFormals of `call`'s parameter list in the current frame, the three
// held; gives them as they are after it (a default may collect).
[[gnu::noinline]] LambdaCall bindLambdaCall(LambdaCall call) {
  GcRoot rootLambda(call.lambda);
  GcRoot rootFormals(call.formals);
  GcRoot rootBody(call.body);
  bindFormals(call.formals);
  return call;
}

// The body of a lambda applied in the current frame, its parameters bound:
// evalSequence of the body with the three held, then the frame popped. The
// applications tail-call it, so that their own native frames are gone
// while the body runs.
[[gnu::noinline]] Cell evalLambdaBody(LambdaCall call) {
  GcRoot rootLambda(call.lambda);
  GcRoot rootFormals(call.formals);
  GcRoot rootBody(call.body);
  const Cell result = evalSequence(call.body);
  popFrame();
  return result;
}

// Both kinds of lambda take their parameter list and body when the call
// starts: an argument or a default may alter the lambda expression (code is
// data), and the call goes on with the parts it began with. The lambda
// expression itself is held from the start of its application to its end.
#ifdef QUORVIN_COMPILE
// In this build a spread lambda's frame is filled in one function and its
// body runs in another, tail-called, so that their native frames never
// stack: the prepared path's extra root and the lookup of the prepared form
// would otherwise stay on the native stack under the body, and a recursion
// that passes through the list evaluator (EVAL, ERRORSET, a lambda with an
// optional parameter) would run out of native stack sooner than in the list
// evaluator's build.
//
// What filling the frame found: the prepared form, or none, and the
// lambda and the parts the call began with (which a collection may have
// moved).
struct SpreadCall {
  PreparedLambda* code;
  LambdaCall call;
};

[[gnu::noinline]] SpreadCall fillSpreadFrame(Cell lambda) {
  LambdaCall call{lambda, car(cdr(lambda)), cdr(cdr(lambda))};
  GcRoot rootLambda(call.lambda);  // the prepared form is found by the lambda too
  GcRoot rootFormals(call.formals);
  GcRoot rootBody(call.body);
  Cell* frame = currentFrame;
  setFrameKind(frame, bindingFrame);
  // evalArgs inline: this frame and evalArgs' would otherwise take more
  // native stack than the list evaluator's application and evalArgs do.
  evalArgsHere(cdr(frameForm(frame)));
  // The prepared form is read from the lambda as it stands; it is the one
  // this call began with while the lambda still holds the same parameter
  // list and body (their contents the list evaluator would read as they
  // stand too).
  const Cell rest = cdr(call.lambda);
  if (isCons(rest) && car(rest) == call.formals && cdr(rest) == call.body) {
    if (PreparedLambda* code = preparedLambdaFor(call.lambda)) return {code, call};
  }
  return {nullptr, call};
}

[[gnu::noinline]] Cell applySpread(Cell lambda) {
  const SpreadCall filled = fillSpreadFrame(lambda);
  if (filled.code != nullptr) return runPreparedLambda(filled.code);
  return applyLambdaByList(filled.call);  // nothing since the filling allocated
}
#else
// The frame of a spread lambda filled and its parameters bound, in a
// function of its own: its roots are gone from the native stack while the
// body runs.
[[gnu::noinline]] LambdaCall fillSpreadFrame(Cell lambda) {
  LambdaCall call{lambda, car(cdr(lambda)), cdr(cdr(lambda))};
  GcRoot rootLambda(call.lambda);
  GcRoot rootFormals(call.formals);
  GcRoot rootBody(call.body);
  Cell* frame = currentFrame;
  setFrameKind(frame, bindingFrame);
  evalArgs(cdr(frameForm(frame)));
  bindFormals(call.formals);
  return call;
}

[[gnu::noinline]] Cell applySpread(Cell lambda) { return evalLambdaBody(fillSpreadFrame(lambda)); }
#endif

[[gnu::noinline]] Cell applyNospread(Cell lambda) {
  const Cell body = cdr(cdr(lambda));
  const Cell p = car(cdr(lambda));
#ifdef QUORVIN_COMPILE
  // A lambda without parameters binds nothing and evaluates no argument.
  if (p == NIL) {
    if (PreparedLambda* code = preparedLambdaFor(lambda)) return runPreparedLambda(code);
  }
#endif
  Cell* frame = currentFrame;
  if (p != NIL) {
    if (!isSymbol(p)) raiseError(errIllegalFormal);
    pushSlot(p);
    pushSlot(symbolValue(p));
    pushSlot(symbolPlist(p));
    frame[0] = frameHeaderWord(frameLink(frame), 1, nospreadFrame);
    setSymbolField(p, cdr(frameForm(frame)));
    setSymbolPlist(p, NIL);
  }
  return evalLambdaBody({lambda, p, body});
}
}  // namespace

Cell evalApplication(Cell form) {
  checkNativeStack();
  pushFrame(form);
  Cell fn = car(form);
  int candidate = 1;
  if (typeByte(fn) == Symbol) {
    // The usual case, a named function: the symbol itself is never
    // applicable, so go straight to its value, the second candidate.
    fn = evalForm(fn);
    candidate = 2;
  }
  for (;; ++candidate) {
    if (fn == NIL) illegalFunction(NIL);
    switch (typeByte(fn)) {
      case Subr:
        return callSubr(fn);
      case Fsubr:
        return callFsubr(fn);
      case Cons:
        if (car(fn) == symLambda) {
          const Cell rest = cdr(fn);
          if (!isCons(rest)) illegalFunction(fn);
          return isAtom(car(rest)) ? applyNospread(fn) : applySpread(fn);
        }
        break;
      default:
        break;
    }
    if (candidate == 3) illegalFunction(fn);
    fn = evalForm(fn);
  }
}

Cell applySpreadToFrame(Cell lambda) {
  const LambdaCall call{lambda, car(cdr(lambda)), cdr(cdr(lambda))};
#ifdef QUORVIN_COMPILE
  if (PreparedLambda* code = preparedLambdaFor(lambda)) return runPreparedLambda(code);
#endif
  return evalLambdaBody(bindLambdaCall(call));
}

#ifdef QUORVIN_COMPILE
Cell applyLambdaByList(LambdaCall call) {
  return evalLambdaBody(isCons(call.formals) ? bindLambdaCall(call) : call);
}
#endif

Cell evalSequence(Cell forms) {
  GcRoot root(forms);
  Cell result = NIL;
  while (isCons(forms)) {
    result = evalForm(car(forms));
    forms = cdr(forms);
  }
  if (forms != NIL) raiseError(errListExpected);
  return result;
}

Cell subrEval(int, Cell* args) {
  return evalTopLevelForm(args[0]);
}
