// Prepared code: the built-ins computed in place. Their fast paths are the
// rows of ops.def; here they are run as leaves (arguments that are constants
// and variables) and pure trees (nested built-ins that cannot change the
// code), without frames, with the frames the list evaluator would have
// written when an interrupt or the Subr can see them. Also the type
// predicates COND reads from a mask.
#pragma once

// Part of nodes.cpp's one translation unit (its run functions inline into
// one another across these files); included there only, in order: frames,
// ops, calls, special forms.
namespace {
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

// RPLACA's and RPLACD's change of a pair that no prepared code was read
// from (so that noteCellChange has nothing to do): the pair is the answer.
[[gnu::always_inline]] inline Cell replacedCar(Cell pair, Cell value) {
  setCar(pair, value);
  return pair;
}
[[gnu::always_inline]] inline Cell replacedCdr(Cell pair, Cell value) {
  setCdr(pair, value);
  return pair;
}

// LENGTH's fast path: the pairs of a list of at most maxGetSteps of them
// (a last cdr that is not a pair ends it, as for LENGTH). Anything else
// goes to LENGTH: an atom, which it refuses, a longer or circular list, and
// a pending interrupt, which it polls for. The walk takes no step and is
// short, so an interrupt that arrives during it is taken at the next step,
// as one that arrives a moment later is.
[[gnu::always_inline]] inline bool lengthInPlace(Cell a, std::int32_t& r) {
  if ((a != NIL && !isCons(a)) || interruptFlagValue() != 0) return false;
  static_assert(maxGetSteps % 2 == 0);
  std::int32_t pairs = 0;
  Cell link = a;
  while (isCons(link)) {
    link = cdr(link);
    if (!isCons(link)) {
      ++pairs;
      break;
    }
    link = cdr(link);
    pairs += 2;
    if (pairs == static_cast<std::int32_t>(maxGetSteps) && isCons(link)) return false;
  }
  r = pairs;
  return true;
}
// ASSOC's fast path: the first element of a well-formed association list
// of at most maxGetSteps elements whose car is the symbol `key`, or NIL.
// Anything else goes to ASSOC, which walks the list again with its checks
// (a key that is no symbol, an element that is no pair or has no symbol
// for its car, a list that does not end in NIL or is circular) and polls
// (a pending interrupt; as for LENGTH, the walk takes no step).
[[gnu::always_inline]] inline bool pairInPlace(Cell key, Cell list, Cell& out) {
  if (!isSymbol(key) || interruptFlagValue() != 0) return false;
  Cell link = list;
  for (unsigned steps = 0; link != NIL; ++steps) {
    if (steps == maxGetSteps || !isCons(link)) return false;
    const Cell element = car(link);
    if (!isCons(element)) return false;
    const Cell name = car(element);
    if (name == key) {
      out = element;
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
    case Args::Unmarked: return isCons(a) && !readByPreparedCode(a);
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
// A tree of two arguments whose last one makes a cell, the first a
// constant or a variable (compile.cpp's markPureTree): the last one's
// arguments are computed first and its cell made after every step of the
// tree, as the list evaluator makes it after its last step; the first
// argument is read again after the cell is made, which may have collected.
// The value function of such a tree (chosen for it in nodes.cpp): noValue,
// with nothing done, as for pureValueBody.
template <Inline op>
Cell pureValueMakingLast(Node* n, Node* parent) {
  const unsigned parentWords = parent != nullptr ? 3 : 0;
  if (symbolValue(n->symbol) != n->builtin ||
      lispStackEnd - lispStackTop < static_cast<std::ptrdiff_t>(parentWords + n->extent)) {
    return noValue;
  }
  Node* const first = &n->kids[0];
  Node* const last = &n->kids[1];
  if (symbolValue(last->symbol) != last->builtin) return noValue;
  const Cell x = pureKidValue(&last->kids[0]);
  if (x == noValue) return noValue;
  const Cell y = last->count == 2 ? pureKidValue(&last->kids[1]) : NIL;
  if (y == noValue) return noValue;
  Cell a = simpleValue(first);
  if constexpr (argsTestedFirst(op)) {
    if (!argsOfKinds<rowOf(op).args, arityOf(op)>(a, NIL, NIL)) return noValue;
  }
  takeStepsOr((parent != nullptr ? 2 : 0) + n->treeSteps, [n, parent, a] { treeInterrupted(n, parent, a, NIL); });
  Cell b;
  bool parentFramed = false;
  if (!inlineResult(last->inlineOp, x, y, b)) {
    // Not reached while the only such op is CONS, whose fast path takes
    // any arguments: the Subr, under the frames the list evaluator has.
    if (parent != nullptr) writeFsubrFrame(parent);
    parentFramed = parent != nullptr;
    pushFrame(n->form);
    pushSlot(a);
    setFrameCount(currentFrame, 1);
    b = leafBySubr(last, x, y);
    popArgumentFrame();
  }
  a = simpleValue(first);
  Cell out;
  if (!inlineResult(op, a, b, out, true)) {
    if (parent != nullptr && !parentFramed) writeFsubrFrame(parent);
    out = leafBySubr(n, a, b);
  }
  return out;
}

template <Inline op, bool leaf>
[[gnu::always_inline]] inline Cell pureValueBody(Node* n, Node* parent) {
  constexpr unsigned arity = arityOf(op);
  const unsigned parentWords = parent != nullptr ? 3 : 0;
  const unsigned extent = leaf ? frameHeaderSlots + arity : n->extent;
  if (symbolValue(n->symbol) != n->builtin ||
      lispStackEnd - lispStackTop < static_cast<std::ptrdiff_t>(parentWords + extent)) {
    return noValue;
  }
  if constexpr (!leaf) {
    // A first argument that makes cells (an integer chain, an inner CONS)
    // makes them before the steps, which are taken once every value is
    // known. Where making them could collect or run out of heap, which the
    // list evaluator would do after some of the steps, the framed path,
    // which takes each step where the list evaluator does.
    if (n->kids[0].makesInside && static_cast<std::size_t>(heapEnd - heapNext) < maxTreeDepth * consSize) {
      return noValue;
    }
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
  // An op that changes a pair tests it before any step is taken: a pair
  // prepared code was read from, or no pair, is the Subr's, called as any
  // other call is, so that its caller sees the code change. Nothing in the
  // tree has made a cell (compile.cpp's markPureTree).
  if constexpr (argsTestedFirst(op)) {
    if (!argsOfKinds<rowOf(op).args, arity>(a, b, NIL)) return noValue;
  }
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
//
// In WebAssembly the value functions of the leaves are not called through
// the pointer (runNode says why): those of the ops that make an Integer or
// read a pair, the commonest arguments, are computed here, the others
// called directly, each found from the leaf's op and compared with its
// value function first.
#if defined(__EMSCRIPTEN__)
[[gnu::always_inline]] inline Cell pureLeaf(Node* k) {
  if (k->kind == Kind::Leaf) {
    switch (k->inlineOp) {
#define QUORVIN_OP(name, text, arity, args, makes, mask, inTests, guard, value)               \
  case Inline::name:                                                                         \
    if constexpr (canBeLeaf(Inline::name)) {                                                 \
      if (k->leafFn == pureValue<Inline::name, true>) {                                      \
        if constexpr (makesInteger(Inline::name) || Args::args == Args::Pair) {              \
          return pureValueBody<Inline::name, true>(k, nullptr);                              \
        } else {                                                                             \
          return pureValue<Inline::name, true>(k, nullptr);                                  \
        }                                                                                    \
      }                                                                                      \
    }                                                                                        \
    break;
#include "eval/ops.def"
#undef QUORVIN_OP
      default: break;
    }
  }
  return k->leafFn != nullptr ? k->leafFn(k, nullptr) : noValue;
}
#else
inline Cell pureLeaf(Node* k) { return k->leafFn != nullptr ? k->leafFn(k, nullptr) : noValue; }
#endif

}  // namespace
