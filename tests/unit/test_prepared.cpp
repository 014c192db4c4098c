// The kinds of node chosen when a lambda is prepared: the shapes the design
// of prepared code promises (src/eval/PREPARED.md) are the ones chosen, as
// preparedKinds lists them (the prepared build only). And the rules the
// special forms' Fsubrs and prepared runners share, seen where they differ
// in steps: the frame an interrupt finds (both builds).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "eval/compile.h"
#include "test_support.h"

namespace {
// RAISE-INTERRUPT: a Subr that answers NIL with the interrupt flag set, as
// if the interrupt key were pressed while it ran; the interrupt is then
// taken at the next step.
Cell subrRaiseInterrupt(int, Cell*) {
  interruptFlag.store(1, std::memory_order_relaxed);
  return NIL;
}
void defineRaiseInterrupt() {
  const std::uint32_t index = addNativeFunction(NativeFunction{subrRaiseInterrupt, nullptr, 0, 0, 0});
  const char* name = "RAISE-INTERRUPT";
  Cell symbol = findSymbol(name, std::strlen(name));
  if (symbol == NIL) symbol = intern(name, std::strlen(name));
  GcRoot root(symbol);  // the Subr's cell may collect
  const Cell subr = makeSubr(index);
  setSymbolField(symbol, subr);
}

// The form of the innermost frame an interrupt raised by evaluating `call`
// finds, the lambda `lambda` in F (prepared first, in the prepared build).
std::string frameOfInterrupt(const std::string& lambda, const std::string& call) {
  defineRaiseInterrupt();
  [[maybe_unused]] const Cell fn = evalText("(SETQ F " + lambda + ")");
#ifdef QUORVIN_COMPILE
  EXPECT_NE(preparedKinds(fn), "");
#endif
  std::string form = "no interrupt";
  try {
    evalText(call);
  } catch (const Error& e) {
    form = e.code == errInterrupt ? printed(frameForm(currentFrame)) : "another error";
  }
  unwindLispStack();
  return form;
}

// TICK: a Subr that answers NIL, and sets the interrupt flag on its
// ticksLeft-th call.
int ticksLeft = 0;
Cell subrTick(int, Cell*) {
  if (--ticksLeft == 0) interruptFlag.store(1, std::memory_order_relaxed);
  return NIL;
}
void defineTick() {
  const std::uint32_t index = addNativeFunction(NativeFunction{subrTick, nullptr, 0, 0, 0});
  Cell symbol = findSymbol("TICK", 4);
  if (symbol == NIL) symbol = intern("TICK", 4);
  GcRoot root(symbol);
  const Cell subr = makeSubr(index);
  setSymbolField(symbol, subr);
}

// What an interrupt at TICK's `n`-th call finds when `text` is evaluated
// at the top level (`inLambda` false) or as the body of a lambda without
// parameters, prepared in the prepared build: every frame left on the Lisp
// stack, innermost first, with its slots (the lambda's application frame
// left out), and then the values of I and K once they are unwound.
std::string interruptedAt(const std::string& text, int n, bool inLambda) {
  evalText("(SETQ I 'OUTER)");
  evalText("(SETQ K 0)");
  [[maybe_unused]] const Cell lambda = evalText("(SETQ TOP-F '(LAMBDA () " + text + "))");
#ifdef QUORVIN_COMPILE
  if (inLambda) {
    EXPECT_NE(preparedKinds(lambda), "");
  }
#endif
  Cell form = evalText(inLambda ? "'(TOP-F)" : "'" + text);
  GcRoot root(form);
  ticksLeft = n;
  std::string seen;
  Cell value = NIL;
  GcRoot valueRoot(value);
  bool ended = false;
  try {
    value = evalTopLevelForm(form);
    ended = true;
  } catch (const Error& e) {
    seen = e.code == errInterrupt ? "interrupted" : "error " + std::to_string(e.code);
  }
  // A flag raised at the last step is still pending: printing would take it.
  const bool pending = interruptFlag.exchange(0, std::memory_order_relaxed) != 0;
  if (ended) seen = "= " + printed(value) + (pending ? " (interrupt pending)" : "");
  while (lispStackTop > lispStackBase) {
    const Cell* f = currentFrame;
    if (!(inLambda && lispStackTop - lispStackBase == frameHeaderSlots && f == lispStackBase)) {
      seen += " | " + printed(frameForm(f));
      for (unsigned i = 0; i < frameSlotCount(f); ++i) seen += " " + printed(frameSlots(f)[i]);
    }
    popFrame();
  }
  return seen + " | I " + printed(evalText("I")) + " K " + printed(evalText("K"));
}

// A top-level form that loops runs as prepared code: an interrupt at any
// step finds the frames, slots and bindings that the same form finds as a
// prepared lambda's body (where the steps with nothing observable between
// them are taken as one, as PREPARED.md says, so that a flag raised between
// them is taken at the last), its own application frame aside.
TEST(SharedRules, InterruptInsideATopLevelLoopFindsTheFramesOfALambdasBody) {
  defineTick();
  [[maybe_unused]] const Cell g = evalText("(SETQ G '(LAMBDA (X) (TICK) (+ X 1)))");
#ifdef QUORVIN_COMPILE
  EXPECT_NE(preparedKinds(g), "");  // prepared for both runs alike
#endif
  const char* forms[] = {
      "(LET ((I 0)) (LOOP (UNTIL (= I 3) I) (TICK) (LET ((J (* I 3))) (TICK) (SETQ K (+ K J))) (SETQ I (+ I 1))))",
      "(LOOP (SETQ K (G K)) (WHILE (< K 4) K) (COND ((TICK) 1) ((= K 2) (TICK))))",
      "(SETQ K (LIST (TICK) (LOOP (UNTIL (> K 2) (TICK)) (SETQ K (+ K 1)) (IF (TICK) 1 (TICK)))))",
  };
  for (const char* text : forms) {
#ifdef QUORVIN_COMPILE
    EXPECT_NE(preparedFormKinds(evalText(std::string("'") + text)), "") << text;
#endif
    for (int n = 1; n <= 12; ++n) {
      EXPECT_EQ(interruptedAt(text, n, false), interruptedAt(text, n, true)) << text << " at " << n;
    }
  }
}

// IF does not evaluate an else form that is NIL: the step after the test is
// the next form's, outside IF, in both builds.
TEST(SharedRules, IfTakesNoStepForAnElseFormOfNil) {
  EXPECT_EQ(frameOfInterrupt("'(LAMBDA () (IF (RAISE-INTERRUPT) 1 NIL) 7)", "(F)"), "(F)");
  EXPECT_EQ(frameOfInterrupt("'(LAMBDA (X) (IF (RAISE-INTERRUPT) 1 NIL) X)", "(F 5)"), "(F 5)");
  // An else form that is not NIL is evaluated, inside IF.
  EXPECT_EQ(frameOfInterrupt("'(LAMBDA () (IF (RAISE-INTERRUPT) 1 ()) 7)", "(F)"), "(F)");
  EXPECT_EQ(frameOfInterrupt("'(LAMBDA () (IF (RAISE-INTERRUPT) 1 0) 7)", "(F)"), "(IF (RAISE-INTERRUPT) 1 0)");
}
}  // namespace

#ifdef QUORVIN_COMPILE
#include "eval/nodes.h"

namespace {

// The kinds chosen for the lambda the text evaluates to.
std::string kindsOf(const std::string& lambda) { return preparedKinds(evalText(lambda)); }

struct Shape {
  const char* lambda;
  const char* kinds;
};

TEST(PreparedKinds, EachShapeGetsTheKindMadeForIt) {
  // FOO holds no function: its calls are left to whatever it holds when
  // they run.
  const Shape shapes[] = {
      // fib: IF with its comparison computed in place, leaves of - inside
      // the lambda calls, + in its frame around them.
      {"'(LAMBDA (N) (IF (< N 2) N (+ (FIB (- N 1)) (FIB (- N 2)))))",
       "IfInPlace(Leaf:<(Variable Constant) Variable InFrame:+(Lambda(Leaf:-(Variable Constant)) "
       "Lambda(Leaf:-(Variable Constant))))"},
      // Type predicates of one variable, read from their masks by COND;
      // NULL is NOT's Subr.
      {"'(LAMBDA (E) (COND ((NULL E) 0) ((NUMBERP E) E) (T 1)))",
       "Cond(Clause(Leaf:NOT(Variable) Constant) Clause(Leaf:NUMBERP(Variable) Variable) "
       "Clause(Variable Constant))"},
      // Pure trees, with an Integer made below the root.
      {"'(LAMBDA (N) (SETQ V (+ (* N 2) 1)) (ABS (- N 5)) (- (+ N 1) 2))",
       "Setq(Variable PureTree:+(Leaf:*(Variable Constant) Constant)) PureTree:ABS(Leaf:-(Variable Constant)) "
       "PureTree:-(Leaf:+(Variable Constant) Constant)"},
      // AND and OR of pure forms and of others; NOT of a leaf that makes no
      // cell and of one that does: pure trees alike.
      {"'(LAMBDA (A B) (AND (< A B) (EQ A B)) (OR A (CAR B)) (NOT (< A B)) (NOT A) (NOT (CONS A B)) (AND A (FOO)))",
       "And(Leaf:<(Variable Variable) Leaf:EQ(Variable Variable)) Or(Variable Leaf:CAR(Variable)) "
       "PureTree:NOT(Leaf:<(Variable Variable)) Leaf:NOT(Variable) PureTree:NOT(Leaf:CONS(Variable Variable)) "
       "And(Variable Lambda)"},
      // COND with a leaf test, and with a call.
      {"'(LAMBDA (A) (COND ((= A 1) 2) ((FOO A) 3)) (COND ((FOO A) 1)) (PROGN A 'B) (LIST A (QUOTE C)))",
       "Cond(Clause(Leaf:=(Variable Constant) Constant) Clause(Lambda(Variable) Constant)) "
       "Cond(Clause(Lambda(Variable) Constant)) Progn(Variable Quote) List(Variable Quote)"},
      // Loops: UNTIL with its test in place, WHILE and UNTIL without.
      {"'(LAMBDA (N) (LOOP (SETQ N (- N 1)) (UNTIL (= N 0) N)) (LOOP (WHILE N) (UNTIL (FOO N))))",
       "Loop(Setq(Variable Leaf:-(Variable Constant)) UntilInPlace(Leaf:=(Variable Constant) Variable)) "
       "Loop(While(Variable) Until(Lambda(Variable)))"},
      // LET's and SLET's inits: absent, a constant, a leaf, a call.
      {"'(LAMBDA (A) (LET ((B) (C 1) (D (CAR A))) B) (SLET ((X (CAR A)) (Y (FOO X))) Y))",
       "Let([Absent Constant Leaf:CAR(Variable)] Variable) Slet([Leaf:CAR(Variable) Lambda(Variable)] Variable)"},
      // A lambda in the function position, an argument list that is not
      // proper, a Subr without a fast path, counts the fast paths do not
      // take (+ of three is computed in its frame), IF of four forms (left
      // to the Fsubr, which raises its error).
      {"'(LAMBDA (A) ((LAMBDA (X) X) A) (FOO . A) (LISTP A) (CAR A A) (+ A A A) (+ A) (IF A 1 2 3))",
       "Generic Call Subr(Variable) Subr(Variable Variable) InFrame:+(Variable Variable Variable) Subr(Variable) "
       "Lambda(Variable Constant Constant Constant)"},
      // IF whose test is not computed in place; leaves with QUOTE.
      {"'(LAMBDA (A) (IF (FOO A) 1) (IF (ATOM A) 1) (SETQ A (CADR A)) (GET A 'P) (EQUAL A 'X))",
       "If(Lambda(Variable) Constant) If(Leaf:ATOM(Variable) Constant) Setq(Variable Leaf:CADR(Variable)) "
       "PureTree:GET(Variable Quote) PureTree:EQUAL(Variable Quote)"},
  };
  for (const Shape& s : shapes) EXPECT_EQ(kindsOf(s.lambda), s.kinds) << s.lambda;
}

TEST(PreparedKinds, TheShapeFollowsWhatTheSymbolHoldsWhenPrepared) {
  // The built-in is found by the Subr the symbol holds, not by its name.
  evalText("(SETQ MY-CAR CAR)");
  EXPECT_EQ(kindsOf("'(LAMBDA (A) (MY-CAR A))"), "Leaf:CAR(Variable)");
  evalText("(SETQ MY-IF IF)");
  EXPECT_EQ(kindsOf("'(LAMBDA (A) (MY-IF A 1))"), "If(Variable Constant)");
  // A built-in's name bound to a lambda is a lambda call.
  evalText("(SETQ SAVED-ZEROP ZEROP)");
  evalText("(SETQ ZEROP '(LAMBDA (X) X))");
  EXPECT_EQ(kindsOf("'(LAMBDA (A) (ZEROP A))"), "Lambda(Variable)");
  evalText("(SETQ ZEROP 0)");
  EXPECT_EQ(kindsOf("'(LAMBDA (A) (ZEROP A))"), "Lambda(Variable)");
  evalText("(SETQ ZEROP SAVED-ZEROP)");
  EXPECT_EQ(kindsOf("'(LAMBDA (A) (ZEROP A))"), "Leaf:ZEROP(Variable)");
}

TEST(PreparedKinds, LambdasThatCannotBePreparedListNothing) {
  for (const char* lambda : {"'(LAMBDA (X (Y 1)) X)", "'(LAMBDA (X 5) X)", "'(LAMBDA (X) X . Y)", "'(LAMBDA (X . Y) X)"}) {
    EXPECT_EQ(kindsOf(lambda), "") << lambda;
  }
}

// Every row of the table of built-ins computed in place is found at
// start-up: a call of its symbol with its count of variables is a leaf of
// it (computed in its frame, for the ops of three arguments).
TEST(PreparedKinds, EveryOpOfTheTableIsChosenForItsCall) {
  using namespace prepared;
  for (unsigned op = 1; op < static_cast<unsigned>(Inline::Count); ++op) {
    const OpRow& row = opRows[op];
    std::string call = std::string("(") + row.symbol;
    std::string kids;
    for (unsigned i = 0; i < row.arity; ++i) {
      call += i == 0 ? " A" : i == 1 ? " B" : " C";
      kids += i == 0 ? "Variable" : " Variable";
    }
    call += ")";
    const char* kind = canBeLeaf(static_cast<Inline>(op)) ? "Leaf:" : "InFrame:";
    EXPECT_EQ(kindsOf("'(LAMBDA (A B C) " + call + ")"), kind + std::string(row.symbol) + "(" + kids + ")") << call;
  }
}

// The type predicates' two columns say the same: the type mask that COND
// reads for a type test, the fast path a leaf computes, and the Subr, on a
// value of every kind.
TEST(PreparedKinds, TypeMasksAgreeWithTheFastPathsAndTheSubrs) {
  using namespace prepared;
  const char* values[] = {"NIL", "'T", "'SYM", "0", "-7", "1.5", "\"text\"", "'(1 . 2)", "'(NIL)", "CAR"};
  for (unsigned op = 1; op < static_cast<unsigned>(Inline::Count); ++op) {
    const OpRow& row = opRows[op];
    if (row.typeMask == 0) continue;
    const std::string name = row.symbol;
    const Cell byMask = evalText("(SETQ BY-MASK '(LAMBDA (E) (COND ((" + name + " E) 1) (T 2))))");
    EXPECT_EQ(preparedKinds(byMask), "Cond(Clause(Leaf:" + name + "(Variable) Constant) Clause(Variable Constant))");
    const Cell byLeaf = evalText("(SETQ BY-LEAF '(LAMBDA (E) (" + name + " E)))");
    EXPECT_EQ(preparedKinds(byLeaf), "Leaf:" + name + "(Variable)");
    for (const char* v : values) {
      const std::string bySubr = printed(evalText("(" + name + " " + v + ")"));
      EXPECT_EQ(printed(evalText(std::string("(BY-LEAF ") + v + ")")), bySubr) << name << " " << v;
      EXPECT_EQ(printed(evalText(std::string("(BY-MASK ") + v + ")")), bySubr == "NIL" ? "2" : "1") << name << " " << v;
    }
  }
}

}  // namespace
#endif

#ifdef QUORVIN_COMPILE
namespace {
struct TopForm {
  const char* form;
  const char* kinds;  // empty: left to the list evaluator
};

// The top-level forms that run as prepared code are those whose evaluation
// runs a LOOP, UNTIL or WHILE as a node: at the top, inside special forms
// and calls; not in quoted data, in the arguments of other Fsubrs, in a
// function position that is no symbol, nor where LOOP holds another value.
TEST(PreparedKinds, TopLevelFormsThatLoopArePrepared) {
  const TopForm forms[] = {
      {"(LOOP (UNTIL (= I N) S) (SETQ I (+ I 1)))",
       "Loop(UntilInPlace(Leaf:=(Variable Variable) Variable) Setq(Variable Leaf:+(Variable Constant)))"},
      {"(SETQ S (LET ((I 0)) (LOOP (WHILE (< I 3)) (SETQ I (+ I 1)))))",
       "Setq(Variable Let([Constant] Loop(While(Leaf:<(Variable Constant)) Setq(Variable Leaf:+(Variable Constant)))))"},
      {"(COND ((ATOM X) (LOOP (UNTIL T))))", "Cond(Clause(Leaf:ATOM(Variable) Loop(Until(Variable))))"},
      {"(CONS (UNTIL T 1) NIL)", "InFrame:CONS(Until(Variable Constant) Constant)"},
      {"(SETQ F '(LAMBDA () (LOOP (UNTIL T))))", ""},
      {"(PRINT (LOOP (UNTIL T)))", ""},
      {"((LAMBDA () (LOOP (UNTIL T))))", ""},
      {"(+ 1 2)", ""},
      {"(PROGN (+ 1 2) (SETQ X (LIST 1 2)))", ""},
  };
  for (const TopForm& f : forms) EXPECT_EQ(preparedFormKinds(evalText(std::string("'") + f.form)), f.kinds) << f.form;
  // LOOP rebound: its calls are no loop (their arguments are still looked
  // at).
  evalText("(SETQ SAVED-LOOP LOOP)");
  evalText("(SETQ LOOP 'NOT-LOOP)");
  EXPECT_EQ(preparedFormKinds(evalText("'(LOOP (SETQ X 1))")), "");
  EXPECT_EQ(preparedFormKinds(evalText("'(LOOP (UNTIL T))")), "Lambda(Until(Variable))");
  evalText("(SETQ LOOP SAVED-LOOP)");
}

// What evaluating `call` gives with exactly `room` words left on the Lisp
// stack (which cannot grow here): its value, or the error that ends it.
std::string atRoom(const std::string& call, std::ptrdiff_t room) {
  Cell form = evalText("'" + call);
  GcRoot root(form);
  Cell* const end = lispStackEnd;
  lispStackEnd = lispStackTop + room;
  std::string seen;
  try {
    const Cell value = evalTopLevelForm(form);
    lispStackEnd = end;
    seen = "= " + printed(value);
  } catch (const Error& e) {
    lispStackEnd = end;
    seen = "error " + std::to_string(e.code);
  }
  unwindLispStack();
  return seen;
}

// Runners that test the room for several frames at once (plain LET and
// SLET: LET's frame, the binding frame and the deepest leaf): at every
// number of words left, the call ends as in the list evaluator, with the
// value or with the stack's error at the same push, and never binds what a
// leaf without room answers.
TEST(StackEdge, PlainLetAtEveryRoomLeftEndsAsInTheListEvaluator) {
  // LET and SLET of one binding, two and more (each count has a runner of
  // its own), with bodies of one form and of several.
  const char* const lambdas[] = {
      "(LAMBDA (N) (LET ((J (+ N 1))) J))",
      "(LAMBDA (N) (LET ((J (CONS N N))) (CAR J) (CDR J) J))",
      "(LAMBDA (N) (LET ((J (- N 1)) (K (CONS N N))) (CONS J K)))",
      "(LAMBDA (N) (LET ((J (* N 3)) (K 'A) (L) (M N)) (LIST J K L M)))",
      "(LAMBDA (N) (SLET ((J (ABS N))) (SETQ J (+ J 1)) J))",
      "(LAMBDA (N) (SLET ((J (- N 1)) (K (CONS J N))) (CONS J K)))",
      "(LAMBDA (N) (SLET ((J (- N 1)) (K J) (L (CONS K J))) L))",
  };
  for (const char* lambda : lambdas) {
    const Cell fn = evalText(std::string("(SETQ F '") + lambda + ")");
    // Plain: every init absent, a constant, a variable or a leaf.
    const std::string kinds = preparedKinds(fn);
    const std::string inits = kinds.substr(0, kinds.find(']'));
    ASSERT_TRUE(inits.rfind("Let([", 0) == 0 || inits.rfind("Slet([", 0) == 0) << kinds;
    for (const char* other : {"PureTree", "InFrame", "Lambda", "Subr"}) {
      EXPECT_EQ(inits.find(other), std::string::npos) << kinds;
    }
    for (std::ptrdiff_t room = 0; room <= 32; ++room) {
      preparedLambdasEnabled = false;
      const std::string listed = atRoom("(F 4)", room);
      preparedLambdasEnabled = true;
      EXPECT_EQ(atRoom("(F 4)", room), listed) << lambda << " with " << room << " words left";
    }
  }
}
}  // namespace
#endif
