// Eval: the layer above io. The operations of the Lisp stack, evalForm and
// application, the special forms QUOTE to LIST, EVAL, ERROR, ERRORSET,
// BACKTRACE and the report of an error. Includes core and io only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/core.h"
#include "io/io.h"
#include "eval/step_budget.h"

// ---------------------------------------------------------------------------
// The error report
//
// Reports an error that reached the top level or the start-up loader: the
// message, then the backtrace (which pops every frame left on the Lisp
// stack); ends the process for codes of 0 and below.
void reportError(std::int32_t code, const std::optional<std::string>& message);

// The culprit: one line that names what the failing step worked on (the
// built-in and its evaluated arguments, or the form that is no function
// application and what its function position evaluated to), or empty when
// there is nothing to name. It is read from the Lisp stack as the error
// left it, so it is asked for before the report pops the frames; nothing
// is kept while evaluation runs but the value of an illegal function,
// noted by its raise.
std::string describeCulprit(std::int32_t code);
// True when the error was "Illegal function" for a form whose function
// position is the symbol EXIT, QUIT or BYE (read before the frames pop).
bool triedToLeaveByCall(std::int32_t code);
// `value` as the printer writes it, cut at `limit` bytes with "...": a
// huge or circular value cannot flood the report.
std::string printedShort(Cell value, std::size_t limit = 200);
// The innermost place known of the error the Lisp stack shows: the place
// of the form of the topmost frame at or above `bottom` that was read from
// a loaded file. False when there is none.
bool innermostSourcePlace(const Cell* bottom, std::string& file, std::int32_t& line);
// The applications of lambdas on the Lisp stack, innermost first, each
// with its function's name (or the lambda printed short) and the place of
// its call where it is known; the first and the last ten of a long one.
// Lines that each end in a line feed; empty without an application.
std::string describeTraceback();
// Noted by the raise of "Illegal function": the frame's form, what its
// function position evaluated to, and the collection count then (the value
// is named only while no collection has moved it).
extern Cell illegalFunctionForm;
extern Cell illegalFunctionValue;
extern std::uint64_t illegalFunctionCollection;

// ---------------------------------------------------------------------------
// Lisp stack
//
// Operations on frames; the layout is core's.
extern std::int32_t backtraceCount;

// Pushing and popping are inline: pointer arithmetic and one comparison.
// Pushing raises error -4 when the stack is full and cannot grow.
[[gnu::always_inline]] inline Cell pushFrame(Cell form) {
  if (lispStackEnd - lispStackTop < 2) makeLispStackRoom(2);
  Cell* frame = lispStackTop;
  frame[0] = frameHeaderWord(frameLinkOver(frame, currentFrame), 0, argumentFrame);
  frame[1] = form;
  currentFrame = frame;
  lispStackTop = frame + frameHeaderSlots;
  return form;
}
inline void pushSlot(Cell ref) {
  if (lispStackTop >= lispStackEnd) makeLispStackRoom(1);
  *lispStackTop++ = ref;
}
inline Cell popSlot() { return *--lispStackTop; }
// Binds `name` to `value` as one more pair of binding frame `frame` (the
// current frame), the old value saved in the pair: error 19 when the frame
// is full, -4 when the stack is.
inline void bindInFrame(Cell* frame, Cell name, Cell value) {
  const unsigned n = frameCount(frame);
  if (n == maxFrameCount) raiseError(errTooManyArguments);
  pushSlot(name);
  pushSlot(symbolValue(name));
  setFrameCount(frame, n + 1);
  setSymbolField(name, value);
}
// Binds `name` to the value waiting in the second word of binding pair
// `pair`: the name goes into the first word, the name's old value into the
// second.
inline void bindPair(Cell* pair, Cell name) {
  pair[0] = name;
  const Cell value = pair[1];
  pair[1] = symbolValue(name);
  setSymbolField(name, value);
}
// Gives every symbol a binding frame bound its saved value back (and, for
// a nospread frame, its saved property list), the last bound first; pairs
// with an empty symbol slot are skipped. A slot that holds anything but a
// symbol is the fatal error -5.
inline void undoBindings(Cell* frame, bool nospread = false) {
  Cell* slots = frameSlots(frame);
  for (unsigned i = frameCount(frame); i-- > 0;) {
    const Cell symbol = slots[2 * i];
    if (symbol == NIL) continue;
    if (!isSymbol(symbol)) raiseError(errCorruptedStack);
    setSymbolField(symbol, slots[2 * i + 1]);
    if (nospread) setSymbolPlist(symbol, slots[2 * i + 2]);
  }
}
// Restores the bindings a binding frame recorded, then pops it.
void popBindingFrame();
// Pops the current frame; a binding frame restores its bindings first.
inline void popFrame() {
  Cell* f = currentFrame;
  if (frameKind(f) != argumentFrame) {
    popBindingFrame();
    return;
  }
  lispStackTop = f;
  currentFrame = previousFrame(f);
}
// Evaluates each form of `list` and pushes its value as a slot of the
// current frame (for a binding frame, as the value of a pair not bound yet).
void evalArgs(Cell list);
// Binds the parameters of a lambda expression to the values in the current
// binding frame, saving the old values there; evaluates the default of each
// optional parameter left without a value.
void bindFormals(Cell formals);
// Prints the backtrace that BACKTRACE asked for to `out`, and pops every
// frame: the report of an error that reached a catcher of the top layer
// unwinds the whole Lisp stack with it. A host program's call into the
// interpreter unwinds only the frames above `bottom`, the stack's top when
// the call began.
void printBacktrace(std::FILE* out, const Cell* bottom = nullptr);

// ---------------------------------------------------------------------------
// Evaluation
//
// evalForm tests the interrupt flag at every step, for atoms too. Atoms are
// answered inline; an application goes to evalApplication.
Cell evalApplication(Cell form);
inline Cell evalForm(Cell form) {
#ifdef QUORVIN_FUZZING
  if (const long left = evaluationStepsLeft.fetch_sub(1, std::memory_order_relaxed) - 1; left < 0) stepBudgetSpent(left);
#endif
  // The type and a symbol's value are read before the flag is tested. That
  // changes nothing (reading them has no effect), and the code is shorter:
  // about 0.5 % fewer instructions on every workload.
  const std::uint8_t type = typeByte(form);  // NIL has a type byte of its own
  const Cell value = type == Symbol ? symbolValue(form) : form;
  pollInterrupt();
  if (type == Cons) return evalApplication(form);
  return value;  // a symbol's value; NIL and the other atoms evaluate to themselves
}
// evalArgs in the caller's own native frame, for a caller whose frame would
// otherwise stack on evalArgs' own for every Lisp level.
[[gnu::always_inline]] inline void evalArgsHere(Cell list) {
  GcRoot root(list);
  Cell* frame = currentFrame;
  // Nothing else changes this frame's header while its arguments are
  // evaluated, so the count is kept here and stored after each argument.
  const std::uint32_t link = frameLink(frame);
  const auto kind = static_cast<FrameKind>(frameKind(frame));
  const bool binding = kind != argumentFrame;
  unsigned n = frameCount(frame);
  while (isCons(list)) {
    const Cell value = evalForm(car(list));
    if (n == maxFrameCount) raiseError(errTooManyArguments);
    if (binding) pushSlot(NIL);
    pushSlot(value);
    ++n;
    frame[0] = frameHeaderWord(link, n, kind);
    list = cdr(list);
  }
  if (list != NIL) raiseError(errListExpected);
}

// Evaluates the forms of a body in order: the value of the last, NIL for
// none; error 3 when the list ends in another atom.
Cell evalSequence(Cell forms);
// A lambda's application: the lambda expression and the parameter list and
// body its call began with, all three held from the start of the
// application to its end (an argument may alter the lambda, or take it from
// the symbol that named it).
struct LambdaCall {
  Cell lambda;
  Cell formals;
  Cell body;
};
// The list evaluator's binding (when the lambda has a parameter list) and
// body of `call`, in the current frame, whose arguments are filled; pops the
// frame. Prepared code that cannot go on ends a call here.
#ifdef QUORVIN_COMPILE
Cell applyLambdaByList(LambdaCall call);
#endif
// A spread lambda (its parameter list a pair) applied to values already in
// the current frame, a binding frame whose pairs hold them not bound yet, as
// an application goes on once its arguments are evaluated; pops the frame.
// A host program's call of a function value comes in here, with no form to
// evaluate.
Cell applySpreadToFrame(Cell lambda);
// Calls the Subr `native` on the arguments of `frame`, the current frame
// (error 2 for a count outside the table's range), and pops the frame.
inline Cell applySubrInFrame(const NativeFunction& native, Cell* frame) {
  const unsigned count = frameCount(frame);
  // One comparison for the usual count; the range only for the others.
  if (count != native.usualCount && (count < native.minimumCount || count > native.maximumCount)) {
    raiseError(errArgumentCount);
  }
  const Cell result = native.subr(static_cast<int>(count), frameSlots(frame));
  popFrame();
  return result;
}
Cell subrEval(int count, Cell* args);

// ---------------------------------------------------------------------------
// Special forms and errors as built-ins
extern bool loopExit;
// Interrupts that ERRORSET caught since the top level's last prompt: from
// the third on, an interrupt goes through every ERRORSET to the top level,
// so that a program that catches every error can still be stopped.
extern int interruptsSincePrompt;
inline constexpr int interruptsThroughErrorset = 3;
// The checked setter of SETQ and SET: error 7 for a non-symbol, 13 for a
// special symbol.
Cell setSymbolValue(Cell symbol, Cell value);
Cell evalList(Cell forms);  // LIST: a new list of the forms' values

// LET (parallel) and SLET (`sequential`), given their argument list: the
// binding frame, the two passes, their checks and errors. `bindingValue`
// gives the value of the binding at a cursor over the binding list (its
// init form's, NIL without one), called once for each binding in order;
// `body` evaluates the body forms. The Fsubrs and the prepared nodes run
// this one algorithm with their own ways of evaluating.
inline bool isWellFormedBinding(Cell binding) { return isCons(binding) && isSymbol(car(binding)); }
template <typename Value, typename Body>
Cell letForm(Cell args, bool sequential, Value&& bindingValue, Body&& body) {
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
      const Cell value = bindingValue(cursor);
      // The init form may have altered the binding: its name is read again
      // from the protected cursor and checked again.
      const Cell binding = car(cursor);
      if (!isWellFormedBinding(binding)) raiseError(errBadLetBinding);
      bindInFrame(frame, car(binding), value);
    } else {
      pushSlot(NIL);
      const Cell value = bindingValue(cursor);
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
      bindPair(pair, car(car(b)));
    }
  }
  const Cell result = body(cdr(args));
  popFrame();
  return result;
}

// The rules of IF, COND, AND, OR, UNTIL and WHILE, written once for their
// Fsubrs and their prepared runners (nodes_special.h, nodes_ops.h): a
// prepared runner must do what the Fsubr does, step for step, and goes on in
// the Fsubr's walk when the code changes.
//
// IF: whether its else form (NIL when it has none) is evaluated when the
// test gives NIL. An else form that is NIL is not: it takes no step.
inline bool ifEvaluatesElse(Cell elseForm) { return elseForm != NIL; }
// IF whose test gave `test`: the branch to evaluate, 1 (the then form) or 2
// (the else form), or 0 for none, whose value is NIL. `evaluatesElse`: as
// ifEvaluatesElse tells of its else form (prepared code decides it when it
// is prepared).
inline unsigned ifBranch(Cell test, bool evaluatesElse) { return test != NIL ? 1 : evaluatesElse ? 2 : 0; }
// COND: the value of the clause whose test gave `test` (not NIL): the
// test's value when the clause has no other form (`onlyTest`), else the
// value of its other forms, by `forms`.
template <typename Forms>
[[gnu::always_inline]] inline Cell condClauseValue(Cell test, bool onlyTest, Forms&& forms) {
  return onlyTest ? test : forms();
}
// AND (`isAnd`) and OR: whether a form's value decides the answer, and the
// answer when one did (`decided`) or none did.
inline bool logicDecides(bool isAnd, Cell value) { return isAnd ? value == NIL : value != NIL; }
inline Cell logicAnswer(bool isAnd, bool decided) { return decided == isAnd ? NIL : symT; }
// UNTIL (`until`) and WHILE: whether the test's value ends the loop (when
// it does not, it is their value), and their value when it does: the
// loop-exit flag is set, then the test's value for an UNTIL without forms
// after its test, else the value of those forms (`rest`, by `sequence`).
inline bool exitTestEnds(bool until, Cell test) { return until ? test != NIL : test == NIL; }
template <typename Sequence>
[[gnu::always_inline]] inline Cell exitLoop(bool until, Cell test, Cell rest, Sequence&& sequence) {
  loopExit = true;
  if (until && rest == NIL) return test;
  return sequence(rest);
}

Cell fsubrQuote(Cell args);
Cell fsubrAnd(Cell args);
Cell fsubrOr(Cell args);
Cell subrSet(int count, Cell* args);
Cell fsubrSetq(Cell args);
Cell fsubrIf(Cell args);
Cell fsubrCond(Cell args);
Cell fsubrLoop(Cell args);
// LOOP's keeping of the loop-exit flag: the flag is saved in an uncounted
// slot of the current frame and cleared; `check` runs (an error of it
// leaves the flag cleared), then `body`, whose value is returned, and the
// flag is read back from the slot. An error leaving `body` puts back the
// flag saved, as a normal end does, so that an outer loop is not ended by
// this one's UNTIL.
template <typename Check, typename Body>
[[gnu::always_inline]] inline Cell withLoopExit(Check&& check, Body&& body) {
  pushSlot(loopExit ? symT : NIL);
  const bool saved = loopExit;
  loopExit = false;
  check();
  Cell result;
  try {
    result = body();
  } catch (const Error&) {
    loopExit = saved;
    throw;
  }
  loopExit = popSlot() != NIL;
  return result;
}
// LOOP's walk of its forms from `cursor` (both variables held by the
// caller's GcRoots, so read through the references) until the
// loop-exit flag is set: the list as it stands, started again at `args`
// at its end; error 3 when it ends in another atom. The value of the last
// form evaluated. The flag is clear when it is called.
Cell loopFrom(const Cell& args, Cell& cursor);
Cell fsubrUntil(Cell args);
Cell fsubrWhile(Cell args);
Cell fsubrProgn(Cell args);
Cell fsubrLet(Cell args);
Cell fsubrSlet(Cell args);
Cell fsubrList(Cell args);

Cell subrError(int count, Cell* args);
Cell fsubrErrorset(Cell args);
Cell subrBacktrace(int count, Cell* args);

