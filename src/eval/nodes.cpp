// Running prepared lambdas (see compile.h and nodes.h): the run function of
// each kind of node, the built-ins the nodes compute, and the choice of a
// node's run function when it is prepared.
//
// Each node evaluates its form as evalForm would, with everything anything
// can observe kept: the same steps, the same frames with the same form,
// kind, slots and counts wherever an evaluation, an error, a collection or
// an interrupt can see them, the same cells made and kept alive, the same
// errors in the same order. What it saves is the decoding (the walk of the
// argument lists, the candidate loop of the function position, the shape
// tests: each node has a run function chosen for its shape), and the work
// nothing can see: built-ins whose arguments cannot change the code (leaves
// and pure trees) are computed without frames, which are written only when
// their Subr must run or an interrupt is taken, and consecutive steps with
// nothing between them are one poll of the interrupt flag.
#include "eval/nodes.h"

#ifdef QUORVIN_COMPILE
#include <array>
#include <type_traits>
#include <utility>

#include "eval/compile.h"
#include "eval/eval.h"
#include "eval/step_budget.h"

using namespace prepared;

namespace {
[[noreturn, gnu::noinline, gnu::cold]] void interrupted() {
  interruptFlag.store(0, std::memory_order_relaxed);
  raiseError(errInterrupt);
}

// `k` evaluation steps with nothing observable between them, as one poll
// of the interrupt flag; a pending interrupt calls `onInterrupt`, which
// writes the frames the list evaluator has at the last of the steps and
// calls interrupted().
template <typename OnInterrupt>
[[gnu::always_inline]] inline void takeStepsOr([[maybe_unused]] unsigned k, OnInterrupt&& onInterrupt) {
#ifdef QUORVIN_FUZZING
  if (evaluationStepsLeft.fetch_sub(k, std::memory_order_relaxed) < static_cast<long>(k)) {
    throw EvaluationBudgetSpent{};
  }
#endif
  if (interruptFlagValue() != 0) onInterrupt();
}
// The steps with the frames as they stand.
[[gnu::always_inline]] inline void takeSteps(unsigned k) {
  takeStepsOr(k, [] { interrupted(); });
}
// pollInterrupt, its test kept inline in every node.
[[gnu::always_inline]] inline void evaluationStep() { takeSteps(1); }

// checkNativeStack for the nodes. On x86-64 it reads the stack pointer
// instead of the frame address, which would make every node function set
// up a frame pointer: 8 to 16 bytes more native stack per Lisp level.
inline void checkNodeStack() {
#if defined(__x86_64__)
  const char* sp;
  asm("mov %%rsp, %0" : "=r"(sp));
  if (sp < nativeStackLimit) nativeStackExhausted();
#else
  checkNativeStack();
#endif
}

// ---------------------------------------------------------------------------
// Running
//
// Every node has a run function, chosen when it is prepared for the shape
// of its form (a lambda call, a leaf of a given built-in, IF, ...). A run
// function takes the form's step and evaluates the form; when the function
// symbol no longer holds what the node was prepared for, it hands the form
// to evalCall, which dispatches on what the symbol holds now. A run
// function is entered only while the code epoch is the one its lambda was
// prepared in.
//
// Steps with nothing observable between them (the form's own, its function
// symbol's, and each constant or variable argument's of a leaf) are taken
// as one poll of the interrupt flag at the last of them: an interrupt that
// arrives during them is taken there, with the frame as the list evaluator
// has it at that step, as if it had arrived a moment later.
Cell evalCall(Node* n, std::uint32_t epoch);

// What a leaf function gives when its built-in does not apply: no cell
// starts at an odd offset.
constexpr Cell noValue = cellAt(1);

// Pops an argument frame: popFrame without the test of its kind.
[[gnu::always_inline]] inline void popArgumentFrame() {
  Cell* f = currentFrame;
  lispStackTop = f;
  currentFrame = previousFrame(f);
}

// The value of a constant or variable node (its step already taken).
inline Cell simpleValue(const Node* k) { return k->op == Op::Variable ? symbolValue(k->form) : k->form; }

// evalForm of the node's form.
[[gnu::always_inline]] inline Cell evalNode(Node* n, std::uint32_t epoch) {
  if (n->simple) {
    evaluationStep();
    return simpleValue(n);
  }
  return n->run(n, epoch);
}

// A prepared lambda is not freed while it is counted active: from the
// start of a call that will run it (its arguments may collect, and the
// collector holds its parameter list and body meanwhile) to the end of its
// body. The count is taken by a PendingActivation while the frame is
// filled, handed on by release(), and dropped by the AdoptedActivation of
// whoever runs the body.
struct PendingActivation {
  PreparedLambda* code;
  explicit PendingActivation(PreparedLambda* c) : code(c) { ++code->active; }
  ~PendingActivation() {
    if (code != nullptr) --code->active;
  }
  void release() { code = nullptr; }
  PendingActivation(const PendingActivation&) = delete;
  PendingActivation& operator=(const PendingActivation&) = delete;
};
struct AdoptedActivation {
  PreparedLambda* code;
  explicit AdoptedActivation(PreparedLambda* c) : code(c) {}
  ~AdoptedActivation() { --code->active; }
  AdoptedActivation(const AdoptedActivation&) = delete;
  AdoptedActivation& operator=(const AdoptedActivation&) = delete;
};

// The fast paths of the Inline ops (ops.def), on the arguments as the Subr
// would receive them. False: the Subr must run (another kind of argument,
// overflow, a zero divisor, a NaN), and nothing was made.
constexpr unsigned maxGetSteps = 256;
// GET's fast path: the property searched for in a well-formed list of at
// most maxGetSteps pairs. Anything else goes to GET, which walks the list
// again with its checks (a non-symbol, a bad or circular list, which it
// refuses) and its polls (an interrupt that arrives meanwhile).
[[gnu::always_inline]] inline bool propertyInPlace(Cell a, Cell b, Cell& out) {
  Cell link = symbolPlist(a);
  for (unsigned steps = 0; link != NIL; ++steps) {
    if (steps == maxGetSteps || !isCons(link) || interruptFlagValue() != 0) return false;
    const Cell element = car(link);
    if (!isCons(element)) return false;
    const Cell name = car(element);
    if (name == b) {
      out = cdr(element);
      return true;
    }
    if (!isSymbol(name)) return false;
    link = cdr(link);
  }
  out = NIL;
  return true;
}

// Whether arguments `a`, `b`, `c` (the first `arity` of them) are of the
// kinds `args` of a row.
template <Args args, unsigned arity>
[[gnu::always_inline]] inline bool argsOfKinds(Cell a, Cell b, Cell c) {
  switch (args) {
    case Args::Any: return true;
    case Args::Integers:
      return isInteger(a) && (arity < 2 || isInteger(b)) && (arity < 3 || isInteger(c));
    case Args::Pair: return isCons(a);
    case Args::Symbols: return isSymbol(a) && isSymbol(b);
  }
  return false;
}
// The Integer value of argument `i` of a row of Integers, 0 otherwise.
template <Args args, unsigned arity, unsigned i>
[[gnu::always_inline]] inline std::int32_t integerArgument(Cell v) {
  if constexpr (args == Args::Integers && i < arity) {
    return integerValue(v);
  } else {
    return 0;
  }
}

// The value of a row that makes an Integer; the rows of the other ops give
// a Cell, and are compiled in integerResult but never run there.
[[gnu::always_inline]] inline std::int32_t asInteger(std::int32_t v) { return v; }
[[gnu::always_inline]] inline std::int32_t asInteger(Cell) { return 0; }
// The result of a row into `out`: an Integer made from an Integer value
// (with `a` held while it is made, when `holdFirst`), a Cell as it is.
[[gnu::always_inline]] inline Cell makeIntegerHolding(std::int32_t value, Cell held);
[[gnu::always_inline]] inline void storeResult(Cell& out, Cell v, bool, Cell) { out = v; }
[[gnu::always_inline]] inline void storeResult(Cell& out, std::int32_t v, bool holdFirst, Cell a) {
  out = holdFirst ? makeIntegerHolding(v, a) : makeInteger(v);
}

// The fast paths of the ops that make an Integer, on the values: false for
// an overflow, a zero divisor and -1 (REM, where it can overflow), and
// INT32_MIN (ABS), which the Subrs raise or compute themselves. `z` is +'s
// third argument.
[[gnu::always_inline]] inline bool integerResult(Inline op, std::int32_t x, std::int32_t y, std::int32_t& r,
                                                 [[maybe_unused]] std::int32_t z = 0) {
  // The rows of the other ops are compiled here too, never run.
  [[maybe_unused]] const Cell a = NIL, b = NIL;
  [[maybe_unused]] Cell out = NIL;
  switch (op) {
#define QUORVIN_OP(name, text, arity, args, makes, mask, inTests, guard, value) \
  case Inline::name:                                                           \
    if (Makes::makes == Makes::Integer) {                                      \
      if (!(guard)) return false;                                              \
      r = asInteger(value);                                                    \
      return true;                                                             \
    }                                                                          \
    return false;
#include "eval/ops.def"
#undef QUORVIN_OP
    default:
      return false;
  }
}

// makeInteger that keeps `held` alive should it collect.
[[gnu::noinline, gnu::cold]] Cell makeIntegerCollectingHolding(std::int32_t value, Cell held) {
  GcRoot root(held);
  return makeIntegerCollecting(value);
}
[[gnu::always_inline]] inline Cell makeIntegerHolding(std::int32_t value, Cell held) {
  std::uint8_t* p = allocWithoutCollecting(integerSize);
  return p == nullptr ? makeIntegerCollectingHolding(value, held) : writeInteger(p, value);
}

// The fast path of `op` on `a`, `b` (and `c`, +'s third): the rows of
// ops.def. `holdFirst`: an Integer made is made with `a` kept alive, as a
// frame slot keeps it in the list evaluator (the root of a pure tree, whose
// first argument may be an Integer made by the op below it).
[[gnu::always_inline]] inline bool inlineResult(Inline op, Cell a, Cell b, Cell& out, bool holdFirst = false,
                                                [[maybe_unused]] Cell c = NIL) {
  switch (op) {
#define QUORVIN_OP(name, text, arity, args, makes, mask, inTests, guard, value)                      \
  case Inline::name: {                                                                              \
    if (!argsOfKinds<Args::args, arity>(a, b, c)) return false;                                     \
    [[maybe_unused]] const std::int32_t x = integerArgument<Args::args, arity, 0>(a);               \
    [[maybe_unused]] const std::int32_t y = integerArgument<Args::args, arity, 1>(b);               \
    [[maybe_unused]] const std::int32_t z = integerArgument<Args::args, arity, 2>(c);               \
    [[maybe_unused]] std::int32_t r = 0;                                                            \
    if (!(guard)) return false;                                                                     \
    static_assert((Makes::makes == Makes::Integer) ==                                               \
                  std::is_same_v<std::decay_t<decltype(value)>, std::int32_t>);                     \
    storeResult(out, value, holdFirst, a);                                                          \
    return true;                                                                                    \
  }
#include "eval/ops.def"
#undef QUORVIN_OP
    default:
      return false;
  }
}

// True when the Call node `n` holds an Inline op and its symbol still
// holds the Subr the op stands for.
inline bool inlineApplies(const Node* n, Cell fn) {
  return n->inlineOp != Inline::None && typeByte(fn) == Subr && nativeIndex(fn) == n->subrIndex;
}

// The frame of special form `p` (an Fsubr frame: the form and the argument
// list as its one slot), written when something can see it: an interrupt,
// an error, an evaluation after the leaf. Its room was tested.
inline void writeFsubrFrame(Node* p) {
  Cell* frame = lispStackTop;
  startFrameAt(frame, p->form, 1, argumentFrame);
  frame[2] = p->argList;
  lispStackTop = frame + 3;
}
[[noreturn, gnu::noinline, gnu::cold]] void fsubrInterrupted(Node* p) {
  writeFsubrFrame(p);
  interrupted();
}
// An interrupt at the step of `n`'s function symbol: its frame holds the
// form and no slot yet.
[[noreturn, gnu::noinline, gnu::cold]] void frameInterrupted(Node* n) {
  pushFrame(n->form);
  interrupted();
}

// The fast path of leaf or tree `n` failed: the frame the list evaluator
// has at this point, and the Subr (read from the node: an inner op of a
// tree may have collected).
[[gnu::noinline]] Cell leafBySubr(Node* n, Cell a, Cell b) {
  const NativeFunction& native = nativeFunctions[nativeIndex(n->builtin)];
  pushFrame(n->form);
  Cell* frame = currentFrame;
  const std::uint32_t link = frameLink(frame);
  pushSlot(a);
  frame[0] = frameHeaderWord(link, 1, argumentFrame);
  if (n->count == 2) {
    pushSlot(b);
    frame[0] = frameHeaderWord(link, 2, argumentFrame);
  }
  return applySubrInFrame(native, frame);
}

// The run function of a leaf or a pure tree whose value function is
// `value`: that value, or evalCall when it does not apply.
template <Cell (*value)(Node*, Node*)>
Cell runPureNode(Node* n, std::uint32_t epoch) {
  const Cell result = value(n, nullptr);
  if (result != noValue) return result;
  evaluationStep();
  return evalCall(n, epoch);
}

// Pure trees. The values are computed first, with no step taken and no
// cell made below the root (its inner ops make none); when a symbol no
// longer holds its built-in or a fast path below the root does not apply,
// nothing has happened and the tree is evaluated as any other node. Then
// every step of the tree is taken as one poll, and the root's op computed
// (its Subr, with its frame, when its fast path fails).
//
// The value of a kid of a pure tree (a constant, a variable, a QUOTE form or
// an inner node), or noValue.
inline Cell pureKidValue(Node* kid) {
  if (kid->simple) return simpleValue(kid);
  if (kid->special == Special::Quote) return symbolValue(kid->symbol) == kid->builtin ? kid->datum : noValue;
  return kid->innerFn(kid);
}

// The value of inner node `k` of op `op`, or noValue. `simpleKids`: its
// arguments are constants and variables.
template <Inline op, bool simpleKids>
Cell innerValue(Node* k) {
  if (symbolValue(k->symbol) != k->builtin) return noValue;
  constexpr unsigned arity = arityOf(op);
  const auto kidValue = [](Node* kid) { return simpleKids ? simpleValue(kid) : pureKidValue(kid); };
  const Cell a = kidValue(&k->kids[0]);
  if (!simpleKids && a == noValue) return noValue;
  Cell b = NIL;
  if (arity == 2) {
    b = kidValue(&k->kids[1]);
    if (!simpleKids && b == noValue) return noValue;
  }
  Cell out;
  return inlineResult(op, a, b, out) ? out : noValue;
}

// Integer chains. The Integer value of each op of chain `k`, innermost
// first, into `values` (`depth` of them), with nothing made; false when a
// symbol no longer holds its built-in or a fast path does not apply.
bool chainValues(Node* k, std::int32_t* values, unsigned& depth) {
  if (symbolValue(k->symbol) != k->builtin) return false;
  Node* first = &k->kids[0];
  std::int32_t x;
  if (first->makesInside) {
    // A chain, or the innermost op, whose arguments make nothing.
    if (!chainValues(first, values, depth)) return false;
    x = values[depth - 1];
  } else {
    const Cell a = pureKidValue(first);
    if (a == noValue || !isInteger(a)) return false;
    x = integerValue(a);
  }
  std::int32_t y = 0;
  if (arityOf(k->inlineOp) == 2) {
    const Cell b = pureKidValue(&k->kids[1]);
    if (b == noValue || !isInteger(b)) return false;
    y = integerValue(b);
  }
  std::int32_t r;
  if (!integerResult(k->inlineOp, x, y, r)) return false;
  QUORVIN_CHECK(depth < maxTreeDepth);
  values[depth++] = r;
  return true;
}
// The inner value of chain `k`: its cells made in the order the list
// evaluator makes them, each held while the next is made (its frame would
// hold it), or noValue with nothing made.
Cell chainValue(Node* k) {
  std::int32_t values[maxTreeDepth];
  unsigned depth = 0;
  if (!chainValues(k, values, depth)) return noValue;
  Cell made = makeInteger(values[0]);
  GcRoot root(made);
  for (unsigned i = 1; i < depth; ++i) made = makeInteger(values[i]);
  return made;
}

// The frames the list evaluator has at the last step of tree `n`: its own,
// with the values of all but its last argument, and so on down the last
// argument when that is a tree.
// `values`: the root's arguments as computed (an inner op that made a cell
// is not run again), null below the root.
void pushTreeFrames(Node* n, const Cell* values) {
  pushFrame(n->form);
  for (unsigned i = 0; i + 1 < n->count; ++i) {
    pushSlot(values != nullptr ? values[i] : pureKidValue(&n->kids[i]));
    setFrameCount(currentFrame, i + 1);
  }
  Node* last = &n->kids[n->count - 1];
  if (last->special == Special::Quote) {
    pushFrame(last->form);  // at QUOTE's step its frame holds no slot yet
  } else if (!last->simple) {
    pushTreeFrames(last, nullptr);
  }
}
// `a` and `b`: the root's arguments as computed.
[[noreturn, gnu::noinline, gnu::cold]] void treeInterrupted(Node* n, Node* parent, Cell a, Cell b) {
  if (parent != nullptr) writeFsubrFrame(parent);
  const Cell values[2] = {a, b};
  pushTreeFrames(n, values);
  interrupted();
}

// Leaves (`leaf`: a Call node with an Inline op whose arguments are constants
// and variables) and the roots of pure trees. While its fast path succeeds it writes no frame: nothing in
// it can see one (no evaluation, no error; a collection while the result
// is made finds the arguments alive through the symbols and forms they
// came from, as the frame would have kept them). Everything else the list
// evaluator does is done: the room for the frame is tested (when it is not
// there, the node takes the framed path, which fails where the list
// evaluator fails), and the steps poll the interrupt flag, which, when set,
// finds the frame as the list evaluator would have it at the last step.
//
// The value of `n` with all of its steps (the form's included, and, when
// `parent` is not null, its parent's two: the special form whose argument
// `n` is, whose frame is written only when something can see it), or
// noValue, with no step taken and nothing made, when a symbol no longer
// holds its built-in, an inner fast path does not apply, or the frames
// would not fit. Changes no code: the root's Subr, when its fast path
// fails, is one of the Inline ops' built-ins.
template <Inline op, bool leaf>
[[gnu::always_inline]] inline Cell pureValueBody(Node* n, Node* parent) {
  constexpr unsigned arity = arityOf(op);
  const unsigned parentWords = parent != nullptr ? 3 : 0;
  const unsigned extent = leaf ? frameHeaderSlots + arity : n->extent;
  if (symbolValue(n->symbol) != n->builtin ||
      lispStackEnd - lispStackTop < static_cast<std::ptrdiff_t>(parentWords + extent)) {
    return noValue;
  }
  Cell v[2] = {NIL, NIL};
  for (unsigned i = 0; i < arity; ++i) {
    Node* kid = &n->kids[i];
    v[i] = leaf ? simpleValue(kid) : pureKidValue(kid);
    if (!leaf && v[i] == noValue) return noValue;
  }
  const unsigned steps = (parent != nullptr ? 2 : 0) + (leaf ? 2 + arity : n->treeSteps);
  const Cell a = v[0];
  const Cell b = v[1];
  // Inlined, so that its captures are not stored on the native stack before every poll.
  takeStepsOr(steps, [n, parent, a, b]() __attribute__((always_inline)) { treeInterrupted(n, parent, a, b); });
  // The Integer the first argument may have made is held while this op
  // makes its own (a cell made below the root is the first argument's; CONS
  // holds its arguments). Any other first argument is alive anyway.
  Cell out;
  if (!inlineResult(op, a, b, out, !leaf)) {
    if (parent != nullptr) writeFsubrFrame(parent);
    out = leafBySubr(n, a, b);
  }
  return out;
}

// The value function of the leaves and pure trees of `op`; the runners
// that expect it compute its body in place.
template <Inline op, bool leaf>
Cell pureValue(Node* n, Node* parent) {
  return pureValueBody<op, leaf>(n, parent);
}

// A test of COND: the ops whose row says AlsoCond (= and EQ, the commonest
// tests after the type predicates) are computed in place rather than
// through the leaf's function pointer.
[[gnu::always_inline]] inline Cell condTestValue(Node* t) {
  const LeafFn fn = t->leafFn;
#define QUORVIN_OP(name, text, arity, args, makes, mask, inTests, guard, value)                        \
  if constexpr (InTests::inTests == InTests::AlsoCond) {                                              \
    if (fn == pureValue<Inline::name, false>) return pureValueBody<Inline::name, false>(t, nullptr); \
    if (fn == pureValue<Inline::name, true>) return pureValueBody<Inline::name, true>(t, nullptr);   \
  }
#include "eval/ops.def"
#undef QUORVIN_OP
  return fn != nullptr ? fn(t, nullptr) : noValue;
}

// The run function of a node whose value function is read from it.
Cell runLeafFnNode(Node* n, std::uint32_t epoch) {
  const Cell result = n->leafFn(n, nullptr);
  if (result != noValue) return result;
  evaluationStep();
  return evalCall(n, epoch);
}

// NOT (or NULL) of a leaf of op `inner` that makes no cell, (NOT (< Y X)):
// pureValue of that tree in one function.
template <Inline inner>
Cell notOfLeafValue(Node* n, Node* parent) {
  constexpr unsigned arity = arityOf(inner);
  Node* k = n->kids;
  const unsigned parentWords = parent != nullptr ? 3 : 0;
  if (symbolValue(n->symbol) != n->builtin || symbolValue(k->symbol) != k->builtin ||
      lispStackEnd - lispStackTop < static_cast<std::ptrdiff_t>(parentWords + n->extent)) {
    return noValue;
  }
  const Cell a = simpleValue(&k->kids[0]);
  const Cell b = arity == 2 ? simpleValue(&k->kids[1]) : NIL;
  Cell value;
  if (!inlineResult(inner, a, b, value)) return noValue;
  takeStepsOr((parent != nullptr ? 2 : 0) + n->treeSteps, [n, parent, value] { treeInterrupted(n, parent, value, NIL); });
  return truth(value == NIL);
}

// The steps of a pure tree's kid, and the frames it has at its last step.
inline unsigned pureKidSteps(const Node* k) {
  return k->simple ? 1 : k->special == Special::Quote ? 2 : k->treeSteps;
}
void pushKidFrames(Node* k) {
  if (k->special == Special::Quote) {
    pushFrame(k->form);
  } else if (!k->simple) {
    pushTreeFrames(k, nullptr);
  }
}
[[noreturn, gnu::noinline, gnu::cold]] void logicInterrupted(Node* n, Node* parent, Node* last) {
  if (parent != nullptr) writeFsubrFrame(parent);
  if (last == nullptr) frameInterrupted(n);
  writeFsubrFrame(n);
  pushKidFrames(last);
  interrupted();
}

// A pure AND (`isAnd`) or OR: the values of its forms up to the one that
// decides, then their steps as one poll. noValue, with nothing done, when a
// symbol no longer holds its built-in, a fast path does not apply, or the
// frames would not fit.
template <bool isAnd>
Cell logicValue(Node* n, Node* parent) {
  const unsigned parentWords = parent != nullptr ? 3 : 0;
  if (symbolValue(n->symbol) != n->builtin ||
      lispStackEnd - lispStackTop < static_cast<std::ptrdiff_t>(parentWords + n->extent)) {
    return noValue;
  }
  Cell result = isAnd ? symT : NIL;
  unsigned steps = parent != nullptr ? 4 : 2;
  Node* last = nullptr;
  for (unsigned i = 0; i < n->count; ++i) {
    Node* kid = &n->kids[i];
    const Cell value = pureKidValue(kid);
    if (value == noValue) return noValue;
    steps += pureKidSteps(kid);
    last = kid;
    if (isAnd && value == NIL) {
      result = NIL;
      break;
    }
    if (!isAnd && value != NIL) {
      result = symT;
      break;
    }
  }
  takeStepsOr(steps, [n, parent, last] { logicInterrupted(n, parent, last); });
  return result;
}

// Type predicates of a constant or a variable as COND's tests: the leaf's
// pureValue, computed in place with the type test read from a mask.
// The bit of a value is its type byte's, or 8 for NIL (whose byte is no
// type's).
inline unsigned typeBit(Cell a) {
  const unsigned t = typeByte(a);
  return t < 8 ? t : 8;
}
// The result of type predicate `k` on a value of type bit `bit`.
inline Cell typePredicateResult(const Node* k, unsigned bit) { return truth(((k->typeMask >> bit) & 1u) != 0); }
// `parent`: as for pureValue (COND's first test).
[[gnu::always_inline]] inline Cell typePredicateValue(Node* k, Node* parent = nullptr) {
  const unsigned parentWords = parent != nullptr ? 3 : 0;
  if (symbolValue(k->symbol) != k->builtin ||
      lispStackEnd - lispStackTop < static_cast<std::ptrdiff_t>(parentWords + frameHeaderSlots + 1)) {
    return noValue;
  }
  const Cell a = simpleValue(k->kids);
  takeStepsOr((parent != nullptr ? 2 : 0) + 3, [k, parent, a] { treeInterrupted(k, parent, a, NIL); });
  return typePredicateResult(k, typeBit(a));
}

// The value of `k` when it is a leaf whose fast path applies: no
// evaluation in it can change the code. noValue otherwise (the kid is then
// evaluated as any other node).
inline Cell pureLeaf(Node* k) { return k->leafFn != nullptr ? k->leafFn(k, nullptr) : noValue; }

// Whether the slots (or pairs) of `n`'s arguments fit on the Lisp stack.
inline bool roomForArguments(const Node* n, bool binding) {
  return lispStackEnd - lispStackTop >= static_cast<std::ptrdiff_t>(binding ? 2 * n->count : n->count);
}

// Evaluates the argument nodes of `n` into the current frame, as evalArgs
// does (binding frames get unbound pairs). False when the code changed on
// the way, in which case evalArgs has finished the list.
//
// The slots are written unchecked when the caller found room for the whole
// frame (`room`): every evaluation in between leaves the stack top where it
// found it, so no push of this frame can then fail. Otherwise every push is
// checked, and the stack runs out where the list evaluator's does.
//
// `N`: the number of arguments when the caller was made for it, anyArgCount
// otherwise.
constexpr unsigned anyArgCount = ~0u;
template <unsigned N = anyArgCount>
[[gnu::always_inline]] inline bool evalArgNodes(Node* n, std::uint32_t epoch, bool binding, bool room) {
  Cell* frame = currentFrame;
  // One more counted slot or pair: the count is below 255 here (a node
  // has at most 255 kids).
  const auto counted = [frame] { countOneMore(frame); };
  Node* const end = n->kids + (N == anyArgCount ? n->count : N);
  for (Node* kid = n->kids; kid != end; ++kid) {
    Cell value;
    if (kid->simple) {
      evaluationStep();
      value = simpleValue(kid);
    } else if ((value = pureLeaf(kid)) == noValue) {
      // The list cell is held as evalArgs holds it, for the rest of the
      // list should the code change meanwhile.
      Cell cursor = n->cells[kid - n->kids];
      GcRoot root(cursor);
      value = kid->run(kid, epoch);
      if (codeEpoch != epoch) {
        if (binding) pushSlot(NIL);
        pushSlot(value);
        counted();
        evalArgs(cdr(cursor));
        return false;
      }
    }
    if (room) {
      if (binding) *lispStackTop++ = NIL;
      *lispStackTop++ = value;
    } else {
      if (binding) pushSlot(NIL);
      pushSlot(value);
    }
    counted();
  }
  return true;
}

// Binds the evaluated arguments in the current (binding) frame to the
// prepared formals; a count that does not match raises the error
// bindFormals raises. `F`: the number of formals when it is one of the
// small counts the body runners are made for, anyFormals otherwise.
constexpr unsigned anyFormals = ~0u;
template <unsigned F>
[[gnu::always_inline]] inline void bindPrepared(PreparedLambda* code) {
  Cell* frame = currentFrame;
  const unsigned count = frameCount(frame);
  const unsigned formals = F == anyFormals ? code->formalCount : F;
  if (count != formals) {
    bindFormals(code->formalsList);  // raises
    return;
  }
  Cell* pair = frameSlots(frame);
  const Cell* names = code->formals.data();
  for (unsigned i = 0; i < formals; ++i, pair += 2) bindPair(pair, names[i]);
}

// popFrame of binding frame `frame` whose `count` pairs were bound with
// prepared names, all symbols (nothing else writes them): the old values
// back, the last bound first, and the frame popped.
[[gnu::always_inline]] inline void popPreparedBindings(Cell* frame, unsigned count) {
  QUORVIN_CHECK(currentFrame == frame);
  const Cell* pair = frameSlots(frame);
  for (unsigned i = count; i-- > 0;) setSymbolField(pair[2 * i], pair[2 * i + 1]);
  lispStackTop = frame;
  currentFrame = previousFrame(frame);
}

// Runs a prepared lambda whose frame is the current frame, filled (a
// binding frame with its arguments, or an argument frame without slots for
// a lambda without parameters): binds, evaluates the body, restores the
// bindings and pops the frame. The activation was counted by the caller;
// while it is, the collector holds the parameter list and body the call
// began with, as the list evaluator holds them. Made for each small number
// of formals `F` (the loops over them unrolled) and for any.
template <unsigned F>
[[gnu::noinline]] Cell runBody(PreparedLambda* code) {
  AdoptedActivation running(code);
  Cell* frame = currentFrame;
  const unsigned formals = F == anyFormals ? code->formalCount : F;
  if (formals != 0) bindPrepared<F>(code);
  const std::uint32_t epoch = code->epoch;
  Cell result;
  if (code->bodyCount == 1) {
    // The one form's list cell is the body itself, held by the collector.
    Node* form = code->body;
    result = evalNode(form, epoch);
    if (!form->simple && codeEpoch != epoch) {
      const Cell rest = cdr(code->bodyList);
      if (rest != NIL) result = evalSequence(rest);
    }
  } else {
    result = NIL;
    Cell cursor = NIL;
    GcRoot root(cursor);
    for (unsigned i = 0; i < code->bodyCount; ++i) {
      cursor = code->bodyCells[i];
      Node* form = &code->body[i];
      result = evalNode(form, epoch);
      if (!form->simple && codeEpoch != epoch) {
        const Cell rest = cdr(cursor);
        if (rest != NIL) result = evalSequence(rest);
        break;
      }
    }
  }
  popPreparedBindings(frame, formals);
  return result;
}

// The arguments changed the code: the list evaluator's binding and body, on
// the parameter list and body of the prepared lambda the call began with
// (its activation counted by the caller).
[[gnu::noinline, gnu::cold]] Cell codeByList(PreparedLambda* code) {
  LambdaCall call{};
  {
    AdoptedActivation running(code);
    call = {code->lambda, code->formalsList, code->bodyList};
  }
  return applyLambdaByList(call);
}

// Pushes and fills the frame of prepared lambda `code` applied at Call node
// `n`: the steps of the form (when `steps` is 2) and of the function
// symbol, then the arguments of a spread lambda (a lambda without
// parameters evaluates none: its frame stays an argument frame without
// slots). Counts an activation of `code`, which the caller hands on. False
// when the arguments changed the code.
template <unsigned N = anyArgCount>
[[gnu::always_inline]] inline bool fillPreparedFrame(Node* n, std::uint32_t epoch, PreparedLambda* code,
                                                    unsigned steps) {
  const unsigned count = N == anyArgCount ? n->count : N;
  PendingActivation pending(code);
  checkNodeStack();
  // One test of the room for the whole frame; without it the pushes are
  // checked one by one, and fail where the list evaluator's fail.
  const bool room = lispStackEnd - lispStackTop >= static_cast<std::ptrdiff_t>(frameHeaderSlots + 2 * count);
  if (!room && lispStackEnd - lispStackTop < 2) raiseError(errOutOfStack);
  // The kind is written at once: a binding frame without pairs is what an
  // argument frame without slots is to the backtrace and to the catchers.
  Cell* frame = lispStackTop;
  startFrameAt(frame, n->form, 0, code->formalCount != 0 ? bindingFrame : argumentFrame);
  lispStackTop = frame + frameHeaderSlots;
  takeSteps(steps);
  const bool unchanged = code->formalCount == 0 || evalArgNodes<N>(n, epoch, true, room);
  pending.release();
  return unchanged;
}

// A lambda that cannot be prepared, applied at Call node `n`: its frame and
// arguments as the list evaluator fills them (the form's step taken).
[[gnu::noinline, gnu::cold]] LambdaCall fillUnpreparedFrame(Node* n, std::uint32_t epoch, Cell fn) {
  LambdaCall call{fn, car(cdr(fn)), cdr(cdr(fn))};
  GcRoot rootLambda(call.lambda);
  GcRoot rootFormals(call.formals);
  GcRoot rootBody(call.body);
  checkNodeStack();
  pushFrame(n->form);
  evaluationStep();
  if (call.formals != NIL) {
    setFrameKind(currentFrame, bindingFrame);
    evalArgNodes(n, epoch, true, roomForArguments(n, true));
  }
  return call;
}
[[gnu::noinline, gnu::cold]] Cell callUnprepared(Node* n, std::uint32_t epoch, Cell fn) {
  return applyLambdaByList(fillUnpreparedFrame(n, epoch, fn));
}

// A spread lambda, or one without parameters, applied at Call node `n`
// (the form's step taken): prepared now when it can be (it holds what the
// call begins with), and cached at the node.
[[gnu::noinline]] Cell callLambda(Node* n, std::uint32_t epoch, Cell fn) {
  PreparedLambda* code = lookup(fn);
  if (code == nullptr) return callUnprepared(n, epoch, fn);
  n->cachedLambda = fn;
  n->cachedCode = code;
  if (fillPreparedFrame(n, epoch, code, 1)) return code->runBody(code);
  return codeByList(code);
}

// A Call node whose function symbol held a lambda when it was last called
// here: while it holds the same one, its prepared form is run without the
// dispatch of evalCall. The frame is filled in one function and the body
// runs in another, tail-called, so that the two never take native stack
// together: a Lisp level must take no more of it than in the list
// evaluator.
template <unsigned N>
Cell runLambdaNode(Node* n, std::uint32_t epoch) {
  const Cell fn = symbolValue(n->symbol);
  if (fn == n->cachedLambda && fn != NIL) {
    PreparedLambda* code = n->cachedCode;
    if (fillPreparedFrame<N>(n, epoch, code, 2)) return code->runBody(code);
    return codeByList(code);
  }
  evaluationStep();
  return evalCall(n, epoch);
}

// A Subr call without an Inline op. Its frame is pushed and filled in one
// function and the Subr is called from another, so that a recursion through
// the Subr (EVAL) does not keep the native frame of the argument loop.
// `N`: the number of arguments, or anyArgCount.
template <unsigned N>
[[gnu::noinline]] void fillSubrFrame(Node* n, std::uint32_t epoch, unsigned steps) {
  checkNodeStack();
  pushFrame(n->form);
  takeSteps(steps);
  const unsigned count = N == anyArgCount ? n->count : N;
  evalArgNodes<N>(n, epoch, false, lispStackEnd - lispStackTop >= static_cast<std::ptrdiff_t>(count));
}
template <unsigned N>
[[gnu::noinline]] Cell callSubr(Node* n, std::uint32_t epoch, Cell fn, unsigned steps) {
  const NativeFunction& native = nativeFunctions[nativeIndex(fn)];
  fillSubrFrame<N>(n, epoch, steps);
  return applySubrInFrame(native, currentFrame);
}

// A Subr call whose Inline op applies, with its frame: `op` is the node's
// op, or Inline::None to read it from the node.
template <Inline op>
Cell callInline(Node* n, std::uint32_t epoch, unsigned steps) {
  checkNodeStack();
  pushFrame(n->form);
  takeSteps(steps);
  constexpr unsigned N = op == Inline::None ? anyArgCount : arityOf(op);
  const unsigned arguments = N == anyArgCount ? n->count : N;
  const bool unchanged =
      evalArgNodes<N>(n, epoch, false, lispStackEnd - lispStackTop >= static_cast<std::ptrdiff_t>(arguments));
  Cell* frame = currentFrame;
  const unsigned count = frameCount(frame);
  Cell* args = frameSlots(frame);
  Cell result;
  // Unchanged, the frame holds one value for each of the node's argument
  // forms: the count of the op, which its Subr takes.
  const Inline actual = op == Inline::None ? n->inlineOp : op;
  const bool fast = unchanged && count == arguments &&
                    inlineResult(actual, args[0], arguments >= 2 ? args[1] : NIL, result, false,
                                 arguments == 3 ? args[2] : NIL);
  // Else the Subr the symbol held: the op's (inlineApplies compared their
  // indices).
  if (!fast) return applySubrInFrame(nativeFunctions[n->subrIndex], frame);
  popArgumentFrame();
  return result;
}

template <Inline op>
Cell runInlineNode(Node* n, std::uint32_t epoch) {
  const Cell fn = symbolValue(n->symbol);
  if (fn == n->builtin) return callInline<op>(n, epoch, 2);
  evaluationStep();
  return evalCall(n, epoch);
}

// A call of a Subr without an Inline op, while its symbol holds it.
template <unsigned N>
Cell runSubrNode(Node* n, std::uint32_t epoch) {
  const Cell fn = symbolValue(n->symbol);
  if (fn == n->builtin) return callSubr<N>(n, epoch, fn, 2);
  evaluationStep();
  return evalCall(n, epoch);
}

// The forms of `n` in order, as evalSequence, AND and OR walk them. `mode`
// 0: the value of the last; 1: AND; 2: OR.
[[gnu::always_inline]] inline Cell sequence(Node* n, std::uint32_t epoch, int mode) {
  Cell cursor = NIL;
  GcRoot root(cursor);
  Cell result = mode == 1 ? symT : NIL;
  for (unsigned i = 0; i < n->count; ++i) {
    cursor = n->cells[i];
    Node* kid = &n->kids[i];
    const Cell value = evalNode(kid, epoch);
    if (mode == 0) result = value;
    if (mode == 1 && value == NIL) return NIL;
    if (mode == 2 && value != NIL) return symT;
    if (!kid->simple && codeEpoch != epoch) {
      // The list evaluator's walk from the next form on.
      const Cell rest = cdr(cursor);
      if (mode == 0) return rest == NIL ? result : evalSequence(rest);
      return mode == 1 ? fsubrAnd(rest) : fsubrOr(rest);
    }
  }
  return result;
}

// A test: by its leaf when that applies, else evaluated. `changed` tells
// whether the code may have changed meanwhile.
[[gnu::always_inline]] inline Cell evalTest(Node* test, std::uint32_t epoch, bool& changed) {
  Cell value = pureLeaf(test);
  if (value != noValue) {
    changed = false;
    return value;
  }
  value = evalNode(test, epoch);
  changed = !test->simple && codeEpoch != epoch;
  return value;
}

// The forms of clause `c` after its test, as evalSequence(cdr(clause)).
[[gnu::always_inline]] inline Cell clauseForms(Node* c, std::uint32_t epoch) {
  Cell cursor = NIL;
  GcRoot root(cursor);
  Cell result = NIL;
  for (unsigned k = 1; k < c->count; ++k) {
    cursor = c->cells[k];
    Node* kid = &c->kids[k];
    result = evalNode(kid, epoch);
    if (!kid->simple && codeEpoch != epoch) {
      const Cell rest = cdr(cursor);
      return rest == NIL ? result : evalSequence(rest);
    }
  }
  return result;
}

// The clauses of COND node `n` from clause `from` on, with tests that may
// change the code: the argument list and the clause are held as fsubrCond
// holds them, for its walk from there should the code change.
[[gnu::always_inline]] inline Cell condFrom(Node* n, std::uint32_t epoch, unsigned from) {
  Cell args = NIL;
  GcRoot rootArgs(args);
  Cell clause = NIL;
  GcRoot rootClause(clause);
  for (unsigned i = from; i < n->count; ++i) {
    args = n->cells[i];
    Node* c = &n->kids[i];
    clause = c->form;
    bool changed;
    const Cell test = evalTest(&c->kids[0], epoch, changed);
    if (changed) {
      // The list evaluator's COND from here on.
      if (test != NIL) {
        if (cdr(clause) == NIL) return test;
        return evalSequence(cdr(clause));
      }
      return fsubrCond(cdr(args));
    }
    if (test != NIL) return c->count == 1 ? test : clauseForms(c, epoch);
  }
  return NIL;
}

// COND from clause `from` on: tests that are constants, variables or
// leaves whose fast path applies change no code, and are walked without
// holding anything; the first other test goes on in condFrom.
// `comparisons`: some test is an = or EQ, computed in place (a COND
// without them keeps the smaller loop).
template <bool comparisons = false>
[[gnu::always_inline]] inline Cell condNode(Node* n, std::uint32_t epoch, unsigned from = 0) {
  Node* const end = n->kids + n->count;
  for (Node* c = n->kids + from; c != end; ++c) {
    Node* t = c->kids;
    Cell test;
    if (t->simple) {
      evaluationStep();
      test = simpleValue(t);
    } else if ((test = t->typeMask != 0 ? typePredicateValue(t) : comparisons ? condTestValue(t) : pureLeaf(t)) ==
               noValue) {
      return condFrom(n, epoch, static_cast<unsigned>(c - n->kids));
    }
    if (test != NIL) return c->count == 1 ? test : clauseForms(c, epoch);
  }
  return NIL;
}

// evalSequence of `forms`, whose elements the nodes `kids` were made from:
// each form by its node while the code is unchanged, by evalForm after.
Cell nodeSequence(Node* kids, Cell forms, std::uint32_t epoch) {
  GcRoot root(forms);
  Cell result = NIL;
  for (unsigned i = 0; isCons(forms); ++i) {
    result = codeEpoch == epoch ? evalNode(&kids[i], epoch) : evalForm(car(forms));
    forms = cdr(forms);
  }
  if (forms != NIL) raiseError(errListExpected);
  return result;
}

// fsubrLoop over the nodes of its forms. The list is walked as the Fsubr
// walks it; the node of each form is used while the code is unchanged.
[[gnu::always_inline]] inline Cell loopNode(Node* n, std::uint32_t epoch) {
  return withLoopExit([] {}, [n, epoch] {
    Cell args = n->argList;
    GcRoot rootArgs(args);
    Cell cursor = args;
    GcRoot rootCursor(cursor);
    Cell result = NIL;
    // While the code is unchanged the list is as prepared: the forms are
    // its nodes in order, and the cursor is only kept for a change.
    Node* const first = n->kids;
    Node* const end = first + n->count;
    Cell* const cells = n->cells;
    Node* kid = first;
    Cell* cell = cells;
    while (!loopExit && codeEpoch == epoch) {
      if (kid == end) {
        kid = first;
        cell = cells;
      }
      cursor = *cell++;
      result = evalNode(kid++, epoch);
    }
    if (!loopExit) {
      cursor = cdr(cursor);  // the form after the one that changed the code
      result = loopFrom(args, cursor);
    }
    return result;
  });
}

// evalList over the nodes of its forms.
[[gnu::always_inline]] inline Cell listNode(Node* n, std::uint32_t epoch) {
  Cell forms = n->argList;
  GcRoot rootForms(forms);
  ListBuilder values;
  for (unsigned i = 0; isCons(forms); ++i) {
    values.append(codeEpoch == epoch ? evalNode(&n->kids[i], epoch) : evalForm(car(forms)));
    forms = cdr(forms);
  }
  if (forms != NIL) raiseError(errListExpected);
  return values.list();
}

// fsubrUntil (`until`) and fsubrWhile over the nodes of the test and forms.
[[gnu::always_inline]] inline Cell exitAfterTest(Node* n, std::uint32_t epoch, bool until, Cell test);
[[gnu::always_inline]] inline Cell exitTestNode(Node* n, std::uint32_t epoch, bool until) {
  bool changed;
  const Cell test = evalTest(&n->kids[0], epoch, changed);
  if ((test == NIL) == until) return test;
  return exitAfterTest(n, epoch, until, test);
}
// The exit of the loop once the test said so, its frame pushed.
[[gnu::always_inline]] inline Cell exitAfterTest(Node* n, std::uint32_t epoch, bool until, Cell test) {
  loopExit = true;
  // The argument list from the frame's slot, where the collector keeps it.
  const Cell rest = cdr(frameSlots(currentFrame)[0]);
  if (until && rest == NIL) return test;
  return nodeSequence(&n->kids[1], rest, epoch);
}

// The value of the i-th binding at `cursor`: by its init node while the
// code is unchanged, as evalBindingValue after.
inline Cell bindingValue(Node* n, unsigned i, Cell cursor, std::uint32_t epoch) {
  if (codeEpoch == epoch) {
    Node* init = &n->inits[i];
    return init->noInit ? NIL : evalNode(init, epoch);
  }
  const Cell rest = cdr(car(cursor));
  return isCons(rest) ? evalForm(car(rest)) : NIL;
}

// letForm over the nodes of the init forms and the body.
[[gnu::always_inline]] inline Cell letNode(Node* n, std::uint32_t epoch, bool sequential) {
  unsigned i = 0;  // the binding whose value is asked for: one call for each, in order
  return letForm(
      n->argList, sequential, [&](Cell cursor) { return bindingValue(n, i++, cursor, epoch); },
      [&](Cell forms) { return nodeSequence(n->kids, forms, epoch); });
}

// LET and SLET whose init forms are absent, constants, variables or leaves:
// none of them can change the code, so the binding list is as prepared
// throughout and letForm's walks and checks of it are not needed; the frame,
// the slots and the order of the steps are letForm's. When the frame and the
// deepest leaf would not fit, or a leaf's symbol no longer holds its Subr,
// letForm runs instead. The leaves' symbols are tested before the first
// binding: nothing in the inits rebinds a symbol, and an SLET whose binding
// rebinds a later leaf's function symbol is not plain (compile.cpp).
[[gnu::noinline]] Cell plainLet(Node* n, std::uint32_t epoch, bool sequential) {
  const unsigned count = n->initCount;
  const auto need = static_cast<std::ptrdiff_t>(frameHeaderSlots + 2 * count + 1 + frameHeaderSlots + 2);
  if (lispStackEnd - lispStackTop < need) return letNode(n, epoch, sequential);
  for (unsigned i = 0; i < count; ++i) {
    const Node* init = &n->inits[i];
    if (init->leaf && symbolValue(init->symbol) != init->builtin) return letNode(n, epoch, sequential);
  }
  Cell* const frame = lispStackTop;
  const std::uint32_t link = startFrameAt(frame, NIL, 0, bindingFrame);
  lispStackTop = frame + frameHeaderSlots;
  for (unsigned i = 0; i < count; ++i) {
    Node* init = &n->inits[i];
    Cell* pair = lispStackTop;
    if (!sequential) {
      pair[0] = NIL;  // the pair not bound yet, as letForm pushes it before the value
      lispStackTop = pair + 1;
    }
    Cell value = NIL;  // a binding without an init form: NIL, and no step
    if (init->noInit) {
    } else if (init->simple) {
      evaluationStep();
      value = simpleValue(init);
    } else {
      value = init->leafFn(init, nullptr);  // applies: its symbol and room were tested
    }
    pair[1] = value;
    if (sequential) bindPair(pair, n->names[i]);
    lispStackTop = pair + 2;
    frame[0] = frameHeaderWord(link, i + 1, bindingFrame);
  }
  if (!sequential) {
    Cell* pair = frameSlots(frame);
    for (unsigned i = 0; i < count; ++i, pair += 2) bindPair(pair, n->names[i]);
  }
  const Cell result = nodeSequence(n->kids, cdr(n->argList), epoch);
  popPreparedBindings(frame, count);
  return result;
}

[[gnu::always_inline]] inline Cell letOrPlainLet(Node* n, std::uint32_t epoch, bool sequential) {
  return n->plainInits ? plainLet(n, epoch, sequential) : letNode(n, epoch, sequential);
}

// IF whose test is no leaf: the branch forms are taken before the test and
// held while it runs, as fsubrIf holds them; when the test changed the
// code, the branch taken is the one the IF held when it began.
[[gnu::noinline]] Cell ifByTest(Node* n, std::uint32_t epoch) {
  Cell thenForm = n->kids[1].form;
  Cell elseForm = n->count == 3 ? n->kids[2].form : NIL;
  GcRoot rootThen(thenForm);
  GcRoot rootElse(elseForm);
  const Cell value = n->kids[0].run(&n->kids[0], epoch);
  if (codeEpoch != epoch) {
    if (value != NIL) return evalForm(thenForm);
    return elseForm == NIL ? NIL : evalForm(elseForm);
  }
  if (value != NIL) return evalNode(&n->kids[1], epoch);
  return n->count == 3 ? evalNode(&n->kids[2], epoch) : NIL;
}

[[gnu::always_inline]] inline Cell ifNode(Node* n, std::uint32_t epoch) {
  Node* test = &n->kids[0];
  Cell value;
  if (test->simple) {
    evaluationStep();
    value = simpleValue(test);
  } else if ((value = pureLeaf(test)) == noValue) {
    return ifByTest(n, epoch);
  }
  if (value != NIL) return evalNode(&n->kids[1], epoch);
  return n->count == 3 ? evalNode(&n->kids[2], epoch) : NIL;
}

// SETQ: the symbol is taken before the value is evaluated and held while
// it is, as fsubrSetq holds it.
[[gnu::always_inline]] inline Cell setqNode(Node* n, std::uint32_t epoch) {
  Node* valueNode = &n->kids[1];
  Cell symbol = n->kids[0].form;
  Cell value;
  if (valueNode->simple) {
    evaluationStep();
    value = simpleValue(valueNode);
  } else if ((value = pureLeaf(valueNode)) == noValue) {
    GcRoot root(symbol);
    value = valueNode->run(valueNode, epoch);  // may move the symbol
    return setSymbolValue(symbol, value);
  } else {
    symbol = n->kids[0].form;  // a collection may have moved it: the node's reference is current
  }
  if (!n->assignable) return setSymbolValue(symbol, value);
  setSymbolField(symbol, value);
  return value;
}

[[noreturn, gnu::noinline, gnu::cold]] void fsubrFrameInterrupted(Cell* frame) {
  frame[0] = frameHeaderWord(frameLink(frame), 0, argumentFrame);
  lispStackTop = frame + 2;
  interrupted();
}

// Pushes the frame of an Fsubr call as callFsubr has it when the Fsubr
// runs: the header, the steps (the form's, when `steps` is 2, and the
// function symbol's), the argument list as its one counted slot. One test
// of the room for all three words; without it, the checked pushes fail
// where the list evaluator's fail.
[[gnu::always_inline]] inline void pushFsubrFrame(Node* n, unsigned steps) {
  checkNodeStack();
  if (lispStackEnd - lispStackTop >= 3) {
    Cell* frame = lispStackTop;
    writeFsubrFrame(n);
    // At the steps the frame holds no slot yet.
    takeStepsOr(steps, [frame] { fsubrFrameInterrupted(frame); });
    return;
  }
  pushFrame(n->form);
  takeSteps(steps);
  pushSlot(n->argList);
  setFrameCount(currentFrame, 1);
}


// A special form whose Fsubr its symbol holds, with its frame: `body` is
// the form's own evaluation. Each kind has a function of its own, so that
// the native stack of the small ones stays small.
template <typename Body>
[[gnu::always_inline]] inline Cell specialFrame(Node* n, std::uint32_t epoch, unsigned steps, Body&& body) {
  pushFsubrFrame(n, steps);
  const Cell result = body(n, epoch);
  popArgumentFrame();
  return result;
}

// Any other Fsubr, with its frame.
[[gnu::noinline]] Cell callFsubr(Node* n, std::uint32_t index) {
  pushFsubrFrame(n, 1);
  const Cell result = nativeFunctions[index].fsubr(n->argList);
  popFrame();
  return result;
}

// The framed runner of each special form (special_forms.def): while the
// symbol holds the Fsubr the node was prepared for, the form's walk in its
// frame; otherwise evalCall. The prepared runners of the special forms fall
// back to these.
#define QUORVIN_SPECIAL_RUNNER(name, body)                                                                  \
  [[maybe_unused]] Cell name(Node* n, std::uint32_t epoch) {                                               \
    const Cell fn = symbolValue(n->symbol);                                                                 \
    if (fn == n->builtin) {                                                                                 \
      return specialFrame(n, epoch, 2,                                                                      \
                          []([[maybe_unused]] Node* m, [[maybe_unused]] std::uint32_t e)                    \
                              __attribute__((always_inline)) { return body; });                             \
    }                                                                                                       \
    evaluationStep();                                                                                       \
    return evalCall(n, epoch);                                                                              \
  }
#define QUORVIN_SPECIAL(name, fsubr, least, most, forms, walk) QUORVIN_SPECIAL_RUNNER(runFramed##name##Node, walk)
#include "eval/special_forms.def"
#undef QUORVIN_SPECIAL
// COND with its = and EQ tests computed in place (condTestValue).
QUORVIN_SPECIAL_RUNNER(runFramedComparingCondNode, condNode<true>(m, e))
#undef QUORVIN_SPECIAL_RUNNER

// IF, SETQ, UNTIL and WHILE whose argument evaluated first is a leaf or a
// pure tree: nothing but an interrupt or the leaf's Subr could see their
// frame while it is evaluated, so the frame is written only then (by the
// leaf) or when more is evaluated after it. The steps of the form and of
// its symbol are the leaf's first. When the leaf does not apply, the
// framed node.
//
// The value of the pure argument `k` of special form `n` (noValue: not
// pure now), and whether `n`'s frame was written on the way.
// `op`, `leaf`: the node's function is expected to be pureValue<op, leaf>,
// which is then computed in place (the special form's runner was chosen for
// its test's shape); Inline::None for any.
template <Inline op = Inline::None, bool leaf = true>
[[gnu::always_inline]] inline Cell pureArgument(Node* n, Node* k, bool& framed) {
  Cell* const top = lispStackTop;
  Cell value;
  if constexpr (op != Inline::None) {
    value = k->leafFn == pureValue<op, leaf> ? pureValueBody<op, leaf>(k, n) : k->leafFn(k, n);
  } else {
    value = k->leafFn(k, n);
  }
  framed = lispStackTop != top;
  return value;
}

// Whether test `t` of IF, UNTIL or WHILE is one their runners compute in
// place: a leaf or pure tree of an op whose inTests column says so.
bool testInPlace(const Node& t) {
  if (!t.leaf && !t.pureTree) return false;
  switch (rowOf(t.inlineOp).inTests) {
    case InTests::No: return false;
    case InTests::LeafOnly: return t.leaf;
    case InTests::Yes:
    case InTests::AlsoCond: return true;
  }
  return false;
}
// The run function `pick.template operator()<op, leaf>()` for test `t`:
// made for its op when testInPlace, else the one for any test.
template <typename Pick>
RunFn byTestShape(const Node& t, Pick pick) {
  if (testInPlace(t)) {
    switch (t.inlineOp) {
#define QUORVIN_OP(name, text, arity, args, makes, mask, inTests, guard, value)                   \
  case Inline::name:                                                                             \
    static_assert(InTests::inTests == InTests::No || canBeLeaf(Inline::name),                    \
                  "a test computed in place is a leaf or a tree");                               \
    if constexpr (InTests::inTests != InTests::No) {                                             \
      if (t.leaf) return pick.template operator()<Inline::name, true>();                         \
      if constexpr (InTests::inTests != InTests::LeafOnly) {                                     \
        return pick.template operator()<Inline::name, false>();                                  \
      }                                                                                          \
    }                                                                                            \
    break;
#include "eval/ops.def"
#undef QUORVIN_OP
      default: break;
    }
  }
  return pick.template operator()<Inline::None, true>();
}

template <Inline op, bool leaf>
Cell runIfNode(Node* n, std::uint32_t epoch) {
  Node* test = &n->kids[0];
  if (test->leafFn != nullptr && symbolValue(n->symbol) == n->builtin) {
    bool framed;
    const Cell value = pureArgument<op, leaf>(n, test, framed);
    if (value != noValue) {
      Node* branch = value != NIL ? &n->kids[1] : n->count == 3 ? &n->kids[2] : nullptr;
      if (branch == nullptr) {
        if (framed) popArgumentFrame();
        return NIL;
      }
      if (branch->simple && !framed) {
        // The branch's step, with the frame written only for an interrupt.
        takeStepsOr(1, [n] { fsubrInterrupted(n); });
        return simpleValue(branch);
      }
      if (!framed) {
        checkNodeStack();
        writeFsubrFrame(n);
      }
      const Cell result = evalNode(branch, epoch);
      popArgumentFrame();
      return result;
    }
  }
  return runFramedIfNode(n, epoch);
}

Cell runSetqNode(Node* n, std::uint32_t epoch) {
  Node* valueNode = &n->kids[1];
  if (valueNode->leafFn != nullptr && n->assignable && symbolValue(n->symbol) == n->builtin) {
    bool framed;
    const Cell value = pureArgument(n, valueNode, framed);
    if (value != noValue) {
      setSymbolField(n->kids[0].form, value);  // read after the leaf, which may have collected
      if (framed) popArgumentFrame();
      return value;
    }
  }
  return runFramedSetqNode(n, epoch);
}

// COND whose first test is a leaf or a pure tree: when that test decides
// with nothing or a constant or a variable after it, nothing but an
// interrupt or the leaf's Subr could see COND's frame, which is written
// only then (by the leaf) or when more is evaluated. `comparisons`: as
// for condNode.
template <bool comparisons>
Cell runCondNode(Node* n, std::uint32_t epoch) {
  Node* clause = &n->kids[0];
  Node* test = n->count != 0 ? &clause->kids[0] : nullptr;
  if (test != nullptr && test->leafFn != nullptr && symbolValue(n->symbol) == n->builtin) {
    bool framed = false;  // a type predicate writes frames only for an interrupt, which it raises
    const Cell value = test->typeMask != 0 ? typePredicateValue(test, n) : pureArgument(n, test, framed);
    if (value != noValue) {
      if (!framed) {
        if (value != NIL && clause->count == 1) return value;
        if (value != NIL && clause->count == 2 && clause->kids[1].simple) {
          takeStepsOr(1, [n] { fsubrInterrupted(n); });
          return simpleValue(&clause->kids[1]);
        }
        checkNodeStack();
        writeFsubrFrame(n);
      }
      const Cell result =
          value != NIL ? (clause->count == 1 ? value : clauseForms(clause, epoch)) : condNode<comparisons>(n, epoch, 1);
      popArgumentFrame();
      return result;
    }
  }
  return comparisons ? runFramedComparingCondNode(n, epoch) : runFramedCondNode(n, epoch);
}

// COND whose tests are all type predicates of one variable, perhaps with a
// constant or a variable last (WEIGHT's (COND ((NULL E) 0) ((NUMBERP E) E) (T ...))): the
// variable's type is read once and the clause found by the masks, with one
// test of the room and one poll. Nothing the tests do can be seen, so while
// every symbol holds what the node was prepared for, COND's frame is
// written only when the clause found has more than a constant or a variable
// to evaluate; an interrupt at the poll finds the frames of the deciding
// test's last step. Anything else (a symbol rebound, no room) goes to the
// general runner before anything is done.
[[noreturn, gnu::noinline, gnu::cold]] void typeSwitchInterrupted(Node* n, Node* test, Cell a, bool first) {
  if (!first) {
    // As after the first test, which found NIL.
    checkNodeStack();
    writeFsubrFrame(n);
  }
  if (test->simple) interrupted();
  treeInterrupted(test, first ? n : nullptr, a, NIL);
}
Cell runTypeSwitchCondNode(Node* n, std::uint32_t epoch) {
  if (symbolValue(n->symbol) != n->builtin ||
      lispStackEnd - lispStackTop < static_cast<std::ptrdiff_t>(3 + frameHeaderSlots + 1)) {
    return runCondNode<false>(n, epoch);
  }
  const Cell a = simpleValue(n->kids[0].kids->kids);  // the first test's variable
  const unsigned bit = typeBit(a);
  unsigned steps = 2;  // COND's form and symbol
  Node* const end = n->kids + n->count;
  Node* c = n->kids;
  Cell value = NIL;
  for (; c != end; ++c) {
    Node* t = c->kids;
    if (t->simple) {
      ++steps;
      value = simpleValue(t);
    } else {
      if (symbolValue(t->symbol) != t->builtin) return runCondNode<false>(n, epoch);
      steps += 3;
      value = typePredicateResult(t, bit);
    }
    if (value != NIL) break;
  }
  // The last test taken: the deciding one, or the last of all.
  Node* const last = c != end ? c : end - 1;
  takeStepsOr(steps, [n, last, a] { typeSwitchInterrupted(n, last->kids, a, last == n->kids); });
  if (c == end) return NIL;
  if (c->count == 1) return value;
  if (c->count == 2 && c->kids[1].simple) {
    takeStepsOr(1, [n] { fsubrInterrupted(n); });
    return simpleValue(&c->kids[1]);
  }
  checkNodeStack();
  writeFsubrFrame(n);
  const Cell result = clauseForms(c, epoch);
  popArgumentFrame();
  return result;
}
// Whether COND node `n` has the shape runTypeSwitchCondNode is made for
// (read from the kids' shapes: they are given their functions after COND).
bool isTypeSwitch(const Node& n) {
  if (n.count < 2) return false;
  const Node& first = n.kids[0].kids[0];
  if (!first.leaf || rowOf(first.inlineOp).typeMask == 0 || first.kids[0].op != Op::Variable) return false;
  for (unsigned i = 0; i < n.count; ++i) {
    const Node& t = n.kids[i].kids[0];
    if (t.simple && i + 1 == n.count) break;
    if (!t.leaf || rowOf(t.inlineOp).typeMask == 0 || t.kids[0].op != Op::Variable || t.kids[0].form != first.kids[0].form) {
      return false;
    }
  }
  return true;
}

// Whether COND node `n` has a test that condTestValue computes in place: a
// leaf or pure tree of = or EQ (read from the node's shape, since the
// tests are given their functions after COND).
bool hasComparisonTest(const Node& n) {
  for (unsigned i = 0; i < n.count; ++i) {
    const Node& t = n.kids[i].kids[0];
    if ((t.inlineOp == Inline::NumEq || t.inlineOp == Inline::Eq) && (t.leaf || t.pureTree)) return true;
  }
  return false;
}

template <bool until, Inline op, bool leaf>
Cell runExitTestNode(Node* n, std::uint32_t epoch) {
  Node* test = &n->kids[0];
  if (test->leafFn != nullptr && symbolValue(n->symbol) == n->builtin) {
    bool framed;
    const Cell value = pureArgument<op, leaf>(n, test, framed);
    if (value != noValue) {
      if ((value == NIL) == until) {
        if (framed) popArgumentFrame();
        return value;
      }
      if (!framed) {
        checkNodeStack();
        writeFsubrFrame(n);
      }
      const Cell result = exitAfterTest(n, epoch, until, value);
      popArgumentFrame();
      return result;
    }
  }
  return until ? runFramedUntilNode(n, epoch) : runFramedWhileNode(n, epoch);
}

// A QUOTE frame (header, form, slot) is pushed and popped with nothing in
// between that can see it but an interrupt at the step of its symbol,
// which finds the frame pushed: only the room is tested.
Cell runQuoteNode(Node* n, std::uint32_t epoch) {
  const Cell fn = symbolValue(n->symbol);
  if (fn == n->builtin && lispStackEnd - lispStackTop >= 3) {
    takeStepsOr(2, [n] { frameInterrupted(n); });
    return n->datum;
  }
  evaluationStep();
  return evalCall(n, epoch);
}

// A form whose function position is no symbol: the list evaluator's.
Cell runGenericNode(Node* n, std::uint32_t) {
  evaluationStep();
  return evalApplication(n->form);
}

Cell runCallNode(Node* n, std::uint32_t epoch) {
  evaluationStep();
  return evalCall(n, epoch);
}

// The dispatch of a Call node on what its function symbol holds now, its
// form's step taken: the node's special form or built-in while the symbol
// holds it, a lambda's prepared form, and the list evaluator for the rest.
// The function's value is read without a step first: when the node has
// nothing faster to offer, the list evaluator takes the whole form.
[[gnu::noinline]] Cell evalCall(Node* n, std::uint32_t epoch) {
  const Cell fn = symbolValue(n->symbol);
  const std::uint8_t type = typeByte(fn);
  if (type == Subr && n->argsAsForms) {
    if (inlineApplies(n, fn)) return callInline<Inline::None>(n, epoch, 1);
    return callSubr<anyArgCount>(n, epoch, fn, 1);
  }
  if (type == Fsubr) {
    const std::uint32_t index = nativeIndex(fn);
    if (n->special == Special::None || index != n->fsubrIndex) return callFsubr(n, index);
    switch (n->special) {
#define QUORVIN_SPECIAL(name, fsubr, least, most, forms, walk) \
  case Special::name:                                          \
    return specialFrame(n, epoch, 1, []([[maybe_unused]] Node* m, [[maybe_unused]] std::uint32_t e) { return walk; });
#include "eval/special_forms.def"
#undef QUORVIN_SPECIAL
      default: return callFsubr(n, index);
    }
  }
  if (n->argsAsForms && type == Cons && car(fn) == symLambda) {
    const Cell rest = cdr(fn);
    if (isCons(rest) && (isCons(car(rest)) || car(rest) == NIL)) return callLambda(n, epoch, fn);
  }
  return evalApplication(n->form);
}

template <bool isAnd>
Cell runPureLogicNode(Node* n, std::uint32_t epoch) {
  const Cell value = logicValue<isAnd>(n, nullptr);
  if (value != noValue) return value;
  return isAnd ? runFramedAndNode(n, epoch) : runFramedOrNode(n, epoch);
}

// ---------------------------------------------------------------------------
// Choosing
//
// The functions made for each op (ops.def): its inner values, its value and
// run functions as a leaf and as the root of a pure tree, its runner in its
// frame, and NOT of a leaf of it. Ops of three arguments are never leaves
// nor pure trees.
struct OpFunctions {
  Cell (*innerSimple)(Node*) = nullptr;  // inner node whose kids are constants and variables
  Cell (*innerTree)(Node*) = nullptr;    // any other inner node
  LeafFn leafValue = nullptr;
  LeafFn treeValue = nullptr;
  RunFn leafRun = nullptr;
  RunFn treeRun = nullptr;
  RunFn framedRun = nullptr;
  LeafFn notOfLeaf = nullptr;  // NOT of a leaf of this op: the ops that make no cell
};
template <Inline op>
constexpr OpFunctions functionsOf() {
  OpFunctions f;
  f.framedRun = runInlineNode<op>;
  if constexpr (canBeLeaf(op)) {
    f.innerSimple = innerValue<op, true>;
    f.innerTree = innerValue<op, false>;
    f.leafValue = pureValue<op, true>;
    f.treeValue = pureValue<op, false>;
    f.leafRun = runPureNode<pureValue<op, true>>;
    f.treeRun = runPureNode<pureValue<op, false>>;
    if constexpr (!makesCells(op)) f.notOfLeaf = notOfLeafValue<op>;
  }
  return f;
}
constexpr OpFunctions opFunctions[static_cast<unsigned>(Inline::Count)] = {
    OpFunctions{},
#define QUORVIN_OP(name, text, arity, args, makes, mask, inTests, guard, value) functionsOf<Inline::name>(),
#include "eval/ops.def"
#undef QUORVIN_OP
};
const OpFunctions& functionsFor(const Node& n) { return opFunctions[static_cast<unsigned>(n.inlineOp)]; }

// The value functions of a node of an op, whatever its kind: as an inner
// node of a pure tree, and the type mask of a type predicate's leaf.
void giveValueFunctions(Node& n) {
  if (n.op != Op::Call || n.inlineOp == Inline::None || !canBeLeaf(n.inlineOp)) return;
  const OpFunctions& f = functionsFor(n);
  if (n.pureTree) n.innerFn = n.intChain ? chainValue : n.kidsSimple ? f.innerSimple : f.innerTree;
  if (n.leaf) n.typeMask = rowOf(n.inlineOp).typeMask;
}

// NOT (or NULL) over a leaf of an op that makes no cell: notOfLeafValue.
bool isNotOfLeaf(const Node& n) {
  if (n.inlineOp != Inline::Not || !n.pureTree || n.count != 1) return false;
  const Node& k = n.kids[0];
  return !k.simple && k.special == Special::None && k.leaf && k.pureTree && functionsFor(k).notOfLeaf != nullptr;
}

// A run function made for each small number of arguments.
template <template <unsigned> typename Runner>
RunFn byArgumentCount(const Node& n) {
  switch (n.count) {
    case 1: return Runner<1>::run;
    case 2: return Runner<2>::run;
    case 3: return Runner<3>::run;
    default: return Runner<anyArgCount>::run;
  }
}
template <unsigned N>
struct SubrRunner {
  static constexpr RunFn run = runSubrNode<N>;
};
template <unsigned N>
struct LambdaRunner {
  static constexpr RunFn run = runLambdaNode<N>;
};

// The chooser: the kinds in order, each with when it applies (to a node
// whose shape the Builder decided, its kids' shapes too) and what it gives
// the node. The first that applies is the node's kind.
struct Choice {
  Kind kind;
  bool (*applies)(const Node&);
  void (*give)(Node&);
};
constexpr bool isCall(const Node& n, Special s) { return n.op == Op::Call && n.special == s; }
constexpr Choice choices[] = {
    // Read in place by whoever evaluates them (or never run).
    {Kind::Absent, [](const Node& n) { return n.noInit; }, [](Node& n) { n.run = nullptr; }},
    {Kind::Constant, [](const Node& n) { return n.op == Op::Constant; }, [](Node& n) { n.run = nullptr; }},
    {Kind::Variable, [](const Node& n) { return n.op == Op::Variable; }, [](Node& n) { n.run = nullptr; }},
    {Kind::Clause, [](const Node& n) { return n.op == Op::Clause; }, [](Node& n) { n.run = nullptr; }},
    {Kind::Generic, [](const Node& n) { return n.op == Op::Generic; }, [](Node& n) { n.run = runGenericNode; }},
    // Special forms.
    {Kind::Quote, [](const Node& n) { return isCall(n, Special::Quote); }, [](Node& n) { n.run = runQuoteNode; }},
    {Kind::IfInPlace, [](const Node& n) { return isCall(n, Special::If) && testInPlace(n.kids[0]); },
     [](Node& n) { n.run = byTestShape(n.kids[0], []<Inline op, bool leaf>() -> RunFn { return runIfNode<op, leaf>; }); }},
    {Kind::If, [](const Node& n) { return isCall(n, Special::If); },
     [](Node& n) { n.run = runIfNode<Inline::None, true>; }},
    {Kind::CondTypeSwitch, [](const Node& n) { return isCall(n, Special::Cond) && isTypeSwitch(n); },
     [](Node& n) { n.run = runTypeSwitchCondNode; }},
    {Kind::CondComparing, [](const Node& n) { return isCall(n, Special::Cond) && hasComparisonTest(n); },
     [](Node& n) { n.run = runCondNode<true>; }},
    {Kind::Cond, [](const Node& n) { return isCall(n, Special::Cond); }, [](Node& n) { n.run = runCondNode<false>; }},
    {Kind::Setq, [](const Node& n) { return isCall(n, Special::Setq); }, [](Node& n) { n.run = runSetqNode; }},
    {Kind::Progn, [](const Node& n) { return isCall(n, Special::Progn); }, [](Node& n) { n.run = runFramedPrognNode; }},
    {Kind::AndPure, [](const Node& n) { return isCall(n, Special::And) && n.pureLogic; },
     [](Node& n) {
       n.run = runPureLogicNode<true>;
       n.leafFn = logicValue<true>;
     }},
    {Kind::And, [](const Node& n) { return isCall(n, Special::And); }, [](Node& n) { n.run = runFramedAndNode; }},
    {Kind::OrPure, [](const Node& n) { return isCall(n, Special::Or) && n.pureLogic; },
     [](Node& n) {
       n.run = runPureLogicNode<false>;
       n.leafFn = logicValue<false>;
     }},
    {Kind::Or, [](const Node& n) { return isCall(n, Special::Or); }, [](Node& n) { n.run = runFramedOrNode; }},
    {Kind::Loop, [](const Node& n) { return isCall(n, Special::Loop); }, [](Node& n) { n.run = runFramedLoopNode; }},
    {Kind::UntilInPlace, [](const Node& n) { return isCall(n, Special::Until) && testInPlace(n.kids[0]); },
     [](Node& n) {
       n.run = byTestShape(n.kids[0], []<Inline op, bool leaf>() -> RunFn { return runExitTestNode<true, op, leaf>; });
     }},
    {Kind::Until, [](const Node& n) { return isCall(n, Special::Until); },
     [](Node& n) { n.run = runExitTestNode<true, Inline::None, true>; }},
    {Kind::WhileInPlace, [](const Node& n) { return isCall(n, Special::While) && testInPlace(n.kids[0]); },
     [](Node& n) {
       n.run = byTestShape(n.kids[0], []<Inline op, bool leaf>() -> RunFn { return runExitTestNode<false, op, leaf>; });
     }},
    {Kind::While, [](const Node& n) { return isCall(n, Special::While); },
     [](Node& n) { n.run = runExitTestNode<false, Inline::None, true>; }},
    {Kind::Let, [](const Node& n) { return isCall(n, Special::Let); }, [](Node& n) { n.run = runFramedLetNode; }},
    {Kind::Slet, [](const Node& n) { return isCall(n, Special::Slet); }, [](Node& n) { n.run = runFramedSletNode; }},
    {Kind::List, [](const Node& n) { return isCall(n, Special::List); }, [](Node& n) { n.run = runFramedListNode; }},
    // Built-ins computed in place.
    {Kind::NotOfLeaf, isNotOfLeaf,
     [](Node& n) {
       n.leafFn = functionsFor(n.kids[0]).notOfLeaf;
       n.run = runLeafFnNode;
     }},
    {Kind::Leaf, [](const Node& n) { return n.inlineOp != Inline::None && canBeLeaf(n.inlineOp) && n.leaf; },
     [](Node& n) {
       n.run = functionsFor(n).leafRun;
       n.leafFn = functionsFor(n).leafValue;
     }},
    {Kind::PureTree, [](const Node& n) { return n.inlineOp != Inline::None && canBeLeaf(n.inlineOp) && n.pureTree; },
     [](Node& n) {
       n.run = functionsFor(n).treeRun;
       n.leafFn = functionsFor(n).treeValue;
     }},
    {Kind::InFrame, [](const Node& n) { return n.inlineOp != Inline::None; },
     [](Node& n) { n.run = functionsFor(n).framedRun; }},
    // Other calls.
    {Kind::Call, [](const Node& n) { return !n.argsAsForms; }, [](Node& n) { n.run = runCallNode; }},
    {Kind::Subr, [](const Node& n) { return n.builtin != NIL; },
     [](Node& n) { n.run = byArgumentCount<SubrRunner>(n); }},
    {Kind::Lambda, [](const Node&) { return true; }, [](Node& n) { n.run = byArgumentCount<LambdaRunner>(n); }},
};

constexpr const char* kindNames[] = {
#define QUORVIN_KIND_NAME(name) #name,
    QUORVIN_NODE_KINDS(QUORVIN_KIND_NAME)
#undef QUORVIN_KIND_NAME
};

}  // namespace

namespace prepared {
void chooseRun(Node& n) {
  giveValueFunctions(n);
  for (const Choice& choice : choices) {
    if (choice.applies(n)) {
      n.kind = choice.kind;
      choice.give(n);
      return;
    }
  }
}

const char* kindName(Kind kind) { return kindNames[static_cast<unsigned>(kind)]; }
const char* opSymbol(Inline op) { return rowOf(op).symbol; }

void chooseBodyRun(PreparedLambda& code) {
  switch (code.formalCount) {
    case 0: code.runBody = runBody<0>; break;
    case 1: code.runBody = runBody<1>; break;
    case 2: code.runBody = runBody<2>; break;
    case 3: code.runBody = runBody<3>; break;
    default: code.runBody = runBody<anyFormals>; break;
  }
}
}  // namespace prepared

Cell runPreparedLambda(PreparedLambda* code) {
  ++code->active;
  return code->runBody(code);
}
#endif
