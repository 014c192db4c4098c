// Running prepared lambdas (see compile.h, nodes.h and PREPARED.md): the
// dispatch of a call on what its symbol holds now (evalCall), and the
// choice of each node's kind and run function when it is prepared. The run
// functions are in nodes_frames.h, nodes_ops.h, nodes_calls.h and
// nodes_special.h, all of them part of this file's translation unit.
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
#include <iterator>
#include <type_traits>
#include <utility>

#include "eval/compile.h"
#include "eval/eval.h"
#include "eval/step_budget.h"

using namespace prepared;

#include "eval/nodes_frames.h"
#include "eval/nodes_ops.h"
#include "eval/nodes_calls.h"
#include "eval/nodes_special.h"

namespace {
// The dispatch of a Call node on what its function symbol holds now, its
// form's step taken: a built-in the node computes while the symbol holds
// it, a lambda's prepared form, and the list evaluator for the rest.
// The function's value is read without a step first: when the node has
// nothing faster to offer, the list evaluator takes the whole form.
//
// A special form's node comes here only when its symbol no longer holds
// the Fsubr cell it was prepared with (its runner takes the form while it
// does), and each Fsubr has one cell, made at start-up: an Fsubr here is
// another one, which runs as callFsubr runs it.
[[gnu::noinline]] Cell evalCall(Node* n, std::uint32_t epoch) {
  const Cell fn = symbolValue(n->symbol);
  const std::uint8_t type = typeByte(fn);
  if (type == Subr && n->argsAsForms) {
    if (inlineApplies(n, fn)) return callInline<Inline::None>(n, epoch, 1);
    return callSubr(n, epoch, fn, 1);
  }
  if (type == Fsubr) return callFsubr(n, nativeIndex(fn));
  if (n->argsAsForms && type == Cons && car(fn) == symLambda) {
    const Cell rest = cdr(fn);
    if (isCons(rest) && (isCons(car(rest)) || car(rest) == NIL)) return callLambda(n, epoch, fn);
  }
  return evalApplication(n->form);
}

// ---------------------------------------------------------------------------
// Choosing: the kinds in order (`choices`, below), the shapes their
// conditions read, and the functions each op's kinds are given.

// Whether pure tree `t` has a last argument that makes a cell, which its
// own value function makes after the tree's steps (pureValueMakingLast).
bool makesLast(const Node& t) { return t.count == 2 && t.kids[1].makesInside; }

// For test `t` of IF or UNTIL that their runners compute in place (a leaf
// or pure tree of an op whose inTests column says so), the run function
// `pick.template operator()<op, leaf>()` made for its op; null for any
// other test. The chooser asks it whether the kind applies, then for the
// run function.
template <typename Pick>
RunFn inPlaceTestRun(const Node& t, Pick pick) {
  if (!t.leaf && !t.pureTree) return nullptr;
  // The runners compute a tree with the op's plain tree value: not one
  // whose last argument makes a cell.
  if (!t.leaf && makesLast(t)) return nullptr;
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
    return nullptr;
#include "eval/ops.def"
#undef QUORVIN_OP
    default: return nullptr;
  }
}
RunFn ifInPlace(const Node& t) {
  return inPlaceTestRun(t, []<Inline op, bool leaf>() -> RunFn { return runIfNode<op, leaf>; });
}
RunFn untilInPlace(const Node& t) {
  return inPlaceTestRun(t, []<Inline op, bool leaf>() -> RunFn { return runExitTestNode<true, op, leaf>; });
}

// The functions made for each op (ops.def): its inner values, its value and
// run functions as a leaf and as the root of a pure tree, and its runner in
// its frame. Ops of three arguments are never leaves nor pure trees.
struct OpFunctions {
  Cell (*innerSimple)(Node*) = nullptr;  // inner node whose kids are constants and variables
  Cell (*innerTree)(Node*) = nullptr;    // any other inner node
  LeafFn leafValue = nullptr;
  LeafFn treeValue = nullptr;
  RunFn leafRun = nullptr;
  RunFn treeRun = nullptr;
  RunFn framedRun = nullptr;
  // A tree of two arguments whose last one makes a cell (pureValueMakingLast).
  LeafFn madeLastValue = nullptr;
  RunFn madeLastRun = nullptr;
};
template <Inline op>
constexpr OpFunctions functionsOf() {
  OpFunctions f;
  f.framedRun = runInlineNode<op>;
  if constexpr (canBeLeaf(op)) {
    // An op that changes a pair is never an inner node (markPureTree).
    if constexpr (!changesCells(op)) {
      f.innerSimple = innerValue<op, true>;
      f.innerTree = innerValue<op, false>;
    }
    f.leafValue = pureValue<op, true>;
    f.treeValue = pureValue<op, false>;
    f.leafRun = runPureNode<pureValue<op, true>>;
    f.treeRun = runPureNode<pureValue<op, false>>;
    if constexpr (arityOf(op) == 2) {
      f.madeLastValue = pureValueMakingLast<op>;
      f.madeLastRun = runPureNode<pureValueMakingLast<op>>;
    }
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
  if (n.pureTree && !changesCells(n.inlineOp)) n.innerFn = n.intChain ? chainValue : n.kidsSimple ? f.innerSimple : f.innerTree;
  if (n.leaf) n.typeMask = rowOf(n.inlineOp).typeMask;
}

// Whether kid `k` will have a value function (a leaf, a pure tree, ...),
// which the runners of SETQ, UNTIL and WHILE try before their frames: the
// kinds are given parents first, so `k` is given its kind in a copy.
bool hasValueFunction(const Node& k) {
  if (k.simple) return false;
  Node copy = k;
  chooseRun(copy);
  return copy.leafFn != nullptr;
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
    {Kind::IfInPlace, [](const Node& n) { return isCall(n, Special::If) && ifInPlace(n.kids[0]) != nullptr; },
     [](Node& n) { n.run = ifInPlace(n.kids[0]); }},
    {Kind::If, [](const Node& n) { return isCall(n, Special::If); },
     [](Node& n) { n.run = runIfNode<Inline::None, true>; }},
    {Kind::Cond, [](const Node& n) { return isCall(n, Special::Cond); }, [](Node& n) { n.run = runCondNode; }},
    {Kind::Setq, [](const Node& n) { return isCall(n, Special::Setq); },
     [](Node& n) { n.run = n.assignable && hasValueFunction(n.kids[1]) ? runSetqNode : runFramedSetqNode; }},
    {Kind::Progn, [](const Node& n) { return isCall(n, Special::Progn); }, [](Node& n) { n.run = runFramedPrognNode; }},
    {Kind::And, [](const Node& n) { return isCall(n, Special::And); }, [](Node& n) { n.run = runFramedAndNode; }},
    {Kind::Or, [](const Node& n) { return isCall(n, Special::Or); }, [](Node& n) { n.run = runFramedOrNode; }},
    {Kind::Loop, [](const Node& n) { return isCall(n, Special::Loop); }, [](Node& n) { n.run = runFramedLoopNode; }},
    {Kind::UntilInPlace, [](const Node& n) { return isCall(n, Special::Until) && untilInPlace(n.kids[0]) != nullptr; },
     [](Node& n) { n.run = untilInPlace(n.kids[0]); }},
    {Kind::Until, [](const Node& n) { return isCall(n, Special::Until); },
     [](Node& n) { n.run = hasValueFunction(n.kids[0]) ? runExitTestNode<true, Inline::None, true> : runFramedUntilNode; }},
    {Kind::While, [](const Node& n) { return isCall(n, Special::While); },
     [](Node& n) { n.run = hasValueFunction(n.kids[0]) ? runExitTestNode<false, Inline::None, true> : runFramedWhileNode; }},
    {Kind::Let, [](const Node& n) { return isCall(n, Special::Let); }, [](Node& n) { n.run = n.plainInits ? runPlainLetNode<false> : runFramedLetNode; }},
    {Kind::Slet, [](const Node& n) { return isCall(n, Special::Slet); }, [](Node& n) { n.run = n.plainInits ? runPlainLetNode<true> : runFramedSletNode; }},
    {Kind::List, [](const Node& n) { return isCall(n, Special::List); }, [](Node& n) { n.run = runFramedListNode; }},
    // Built-ins computed in place.
    {Kind::Leaf, [](const Node& n) { return n.inlineOp != Inline::None && canBeLeaf(n.inlineOp) && n.leaf; },
     [](Node& n) {
       n.run = functionsFor(n).leafRun;
       n.leafFn = functionsFor(n).leafValue;
     }},
    {Kind::PureTree, [](const Node& n) { return n.inlineOp != Inline::None && canBeLeaf(n.inlineOp) && n.pureTree; },
     [](Node& n) {
       const bool madeLast = makesLast(n);
       n.run = madeLast ? functionsFor(n).madeLastRun : functionsFor(n).treeRun;
       n.leafFn = madeLast ? functionsFor(n).madeLastValue : functionsFor(n).treeValue;
     }},
    {Kind::InFrame, [](const Node& n) { return n.inlineOp != Inline::None; },
     [](Node& n) { n.run = functionsFor(n).framedRun; }},
    // Other calls.
    {Kind::Call, [](const Node& n) { return !n.argsAsForms; }, [](Node& n) { n.run = runCallNode; }},
    {Kind::Subr, [](const Node& n) { return n.builtin != NIL; },
     [](Node& n) { n.run = runSubrNode; }},
    {Kind::Lambda, [](const Node&) { return true; }, [](Node& n) { n.run = byArgumentCount<LambdaRunner>(n); }},
};

// Every kind is in the list once, and each kind that refines another comes
// before it (the first that applies is chosen).
constexpr unsigned kindCount = 0
#define QUORVIN_KIND_COUNT(name) +1
    QUORVIN_NODE_KINDS(QUORVIN_KIND_COUNT)
#undef QUORVIN_KIND_COUNT
    ;
constexpr unsigned positionOf(Kind kind) {
  unsigned found = ~0u;
  for (unsigned i = 0; i < std::size(choices); ++i) {
    if (choices[i].kind == kind) found = found == ~0u ? i : ~1u;  // ~1u: twice
  }
  return found;
}
constexpr bool everyKindOnce() {
  for (unsigned k = 0; k < kindCount; ++k) {
    if (positionOf(static_cast<Kind>(k)) >= std::size(choices)) return false;
  }
  return std::size(choices) == kindCount;
}
static_assert(everyKindOnce(), "every kind has one entry in choices");
constexpr bool before(Kind refined, Kind general) { return positionOf(refined) < positionOf(general); }
static_assert(before(Kind::Absent, Kind::Constant) && before(Kind::IfInPlace, Kind::If) &&
                  before(Kind::UntilInPlace, Kind::Until) && before(Kind::Leaf, Kind::PureTree) &&
                  before(Kind::PureTree, Kind::InFrame) && before(Kind::Call, Kind::Subr) &&
                  before(Kind::Subr, Kind::Lambda),
              "a kind comes before the kind it refines");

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
