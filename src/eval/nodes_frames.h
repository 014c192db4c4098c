// Prepared code: the steps and their polls of the interrupt flag, the
// native stack test, the frames the nodes write (an Fsubr's frame, written
// at once or only when something can see it) and the activations that keep
// a running prepared lambda alive.
#pragma once

// Part of nodes.cpp's one translation unit (its run functions inline into
// one another across these files); included there only, in order: frames,
// ops, calls, special forms.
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
  if (const long left = evaluationStepsLeft.fetch_sub(k, std::memory_order_relaxed) - static_cast<long>(k); left < 0) {
    stepBudgetSpent(left);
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

// QUORVIN_RUN_NODE(n, epoch) is n->run(n, epoch). In WebAssembly an
// indirect call checks the table's bound, the signature and the code
// pointer, and the engine inlines none of the runners (they are too large
// for it): there the runners of the lambda calls, of the built-ins in their
// frames and of IF with a test computed in place are called directly,
// found from the node's kind and shape and compared with the node's run
// function before they are called. Elsewhere the indirect call.
#if defined(__EMSCRIPTEN__)
template <unsigned N>
Cell runLambdaNode(Node* n, std::uint32_t epoch);
template <Inline op>
Cell runInlineNode(Node* n, std::uint32_t epoch);
template <Inline op, bool leaf>
Cell runIfNode(Node* n, std::uint32_t epoch);
#define QUORVIN_RUN_DIRECTLY(fn) \
  if (n->run == (fn)) return (fn)(n, epoch)
[[gnu::always_inline]] inline Cell runNode(Node* n, std::uint32_t epoch) {
  switch (n->kind) {
    case Kind::Lambda:
      switch (n->count) {
        case 1: QUORVIN_RUN_DIRECTLY(runLambdaNode<1>); break;
        case 2: QUORVIN_RUN_DIRECTLY(runLambdaNode<2>); break;
        case 3: QUORVIN_RUN_DIRECTLY(runLambdaNode<3>); break;
        default: break;
      }
      break;
    case Kind::InFrame:
      switch (n->inlineOp) {
#define QUORVIN_OP(name, text, arity, args, makes, mask, inTests, guard, value) \
  case Inline::name:                                                           \
    QUORVIN_RUN_DIRECTLY(runInlineNode<Inline::name>);                         \
    break;
#include "eval/ops.def"
#undef QUORVIN_OP
        default: break;
      }
      break;
    case Kind::IfInPlace: {
      const Node& test = n->kids[0];
      switch (test.inlineOp) {
#define QUORVIN_OP(name, text, arity, args, makes, mask, inTests, guard, value) \
  case Inline::name:                                                           \
    if constexpr (InTests::inTests != InTests::No) {                           \
      if (test.leaf) QUORVIN_RUN_DIRECTLY((runIfNode<Inline::name, true>));    \
      if constexpr (InTests::inTests != InTests::LeafOnly) {                   \
        QUORVIN_RUN_DIRECTLY((runIfNode<Inline::name, false>));                \
      }                                                                        \
    }                                                                          \
    break;
#include "eval/ops.def"
#undef QUORVIN_OP
        default: break;
      }
      break;
    }
    default: break;
  }
  return n->run(n, epoch);
}
#undef QUORVIN_RUN_DIRECTLY

// A lambda's one body form: an IF whose test is a leaf computed in place
// (the commonest body) is run in place, the rest as runNode runs them.
template <Inline op, bool leaf>
[[gnu::always_inline]] inline Cell ifInPlace(Node* n, std::uint32_t epoch);
[[gnu::always_inline]] inline Cell runBodyForm(Node* n, std::uint32_t epoch) {
  if (n->kind == Kind::IfInPlace && n->kids[0].leaf) {
    switch (n->kids[0].inlineOp) {
#define QUORVIN_OP(name, text, arity, args, makes, mask, inTests, guard, value)              \
  case Inline::name:                                                                        \
    if constexpr (InTests::inTests != InTests::No) {                                        \
      if (n->run == runIfNode<Inline::name, true>) return ifInPlace<Inline::name, true>(n, epoch); \
    }                                                                                       \
    break;
#include "eval/ops.def"
#undef QUORVIN_OP
      default: break;
    }
  }
  return runNode(n, epoch);
}
#define QUORVIN_RUN_NODE(n, epoch) runNode(n, epoch)
#else
#define QUORVIN_RUN_NODE(n, epoch) (n)->run(n, epoch)
#endif

// evalForm of the node's form.
[[gnu::always_inline]] inline Cell evalNode(Node* n, std::uint32_t epoch) {
  if (n->simple) {
    evaluationStep();
    return simpleValue(n);
  }
  return QUORVIN_RUN_NODE(n, epoch);
}

// evalSequence of the forms that the nodes kids[from..count) were made
// from (cells[i]: the list cell of kids[i]): each by its node while the
// code is unchanged; after a change, the list evaluator's walk from the
// cell after the form that changed it, which holds the rest of the list and
// no longer that form's cell.
[[gnu::always_inline]] inline Cell nodeForms(Node* kids, Cell* cells, unsigned from, unsigned count, std::uint32_t epoch) {
  Cell cursor = NIL;
  GcRoot root(cursor);
  Cell result = NIL;
  for (unsigned i = from; i < count; ++i) {
    cursor = cells[i];
    Node* kid = &kids[i];
    result = evalNode(kid, epoch);
    if (!kid->simple && codeEpoch != epoch) {
      cursor = cdr(cursor);
      return cursor == NIL ? result : evalSequence(cursor);
    }
  }
  return result;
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

// The frame of special form `p` (an Fsubr frame: the form and the argument
// list as its one slot), written when something can see it: an interrupt,
// an error, an evaluation after the leaf. Its room was tested.
inline void writeFsubrFrame(Node* p) {
  Cell* frame = lispStackTop;
  frame[0] = frameHeaderWord(frameLinkOver(frame, currentFrame), 1, argumentFrame);
  frame[1] = p->form;
  frame[2] = p->argList;
  currentFrame = frame;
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
  // The list evaluator's order: the form's step (when it is taken here),
  // the frame, the symbol's step, the slot.
  if (steps > 1) takeSteps(steps - 1);
  pushFrame(n->form);
  evaluationStep();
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

}  // namespace
