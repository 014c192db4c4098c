// Prepared code: calls. The argument nodes evaluated into a frame, the body
// of a prepared lambda (binding, the forms, restoring), a lambda called at a
// node (its prepared form cached there), a Subr with and without its fast
// path in its frame, and the forms left to the list evaluator.
#pragma once

// Part of nodes.cpp's one translation unit (its run functions inline into
// one another across these files); included there only, in order: frames,
// ops, calls, special forms.
namespace {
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
  // The list cell of each kid, stepped beside it (no division by the
  // node's size to find it).
  const Cell* cell = n->cells;
  for (Node* kid = n->kids; kid != end; ++kid, ++cell) {
    Cell value;
    if (kid->simple) {
      evaluationStep();
      value = simpleValue(kid);
    } else if ((value = pureLeaf(kid)) == noValue) {
      // The list cell is held as evalArgs holds it, for the rest of the
      // list should the code change meanwhile.
      Cell cursor = *cell;
      GcRoot root(cursor);
      value = QUORVIN_RUN_NODE(kid, epoch);
      if (codeEpoch != epoch) {
        if (binding) pushSlot(NIL);
        pushSlot(value);
        counted();
        // From here on the rest of the list is held, as evalArgs holds it,
        // and the cell of the argument evaluated no more.
        cursor = cdr(cursor);
        evalArgs(cursor);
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
// of formals `F` (the loops over them unrolled) and for any. `counted`:
// the frame is known to hold one pair for each formal (the caller pushed
// them), so the count is not compared.
template <unsigned F, bool counted = false>
[[gnu::always_inline]] inline Cell bodyOf(PreparedLambda* code) {
  AdoptedActivation running(code);
  Cell* frame = currentFrame;
  const unsigned formals = F == anyFormals ? code->formalCount : F;
  if constexpr (counted) {
    QUORVIN_CHECK(frameCount(frame) == formals);
    Cell* pair = frameSlots(frame);
    for (unsigned i = 0; i < formals; ++i, pair += 2) bindPair(pair, code->formals[i]);
  } else if (formals != 0) {
    bindPrepared<F>(code);
  }
  const std::uint32_t epoch = code->epoch;
  Cell result;
  if (code->bodyCount == 1) {
    // The one form's list cell is the body itself, held by the collector.
    Node* form = code->body;
#if defined(__EMSCRIPTEN__)
    if (form->simple) {
      result = evalNode(form, epoch);
    } else {
      result = runBodyForm(form, epoch);
    }
#else
    result = evalNode(form, epoch);
#endif
    if (!form->simple && codeEpoch != epoch) {
      const Cell rest = cdr(code->bodyList);
      if (rest != NIL) result = evalSequence(rest);
    }
  } else {
    result = nodeForms(code->body, code->bodyCells, 0, code->bodyCount, epoch);
  }
  popPreparedBindings(frame, formals);
  return result;
}
template <unsigned F>
[[gnu::noinline]] Cell runBody(PreparedLambda* code) {
  return bodyOf<F>(code);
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
// `F`: the number of formals when the caller knows it (it is then N, and
// the frame a binding frame), anyFormals otherwise.
template <unsigned N = anyArgCount, unsigned F = anyFormals>
[[gnu::always_inline]] inline bool fillPreparedFrame(Node* n, std::uint32_t epoch, PreparedLambda* code,
                                                    unsigned steps) {
  static_assert(F == anyFormals || (F == N && F != 0));
  const unsigned count = N == anyArgCount ? n->count : N;
  const bool binding = F != anyFormals || code->formalCount != 0;
  PendingActivation pending(code);
  checkNodeStack();
  // One test of the room for the whole frame; without it the pushes are
  // checked one by one, and fail where the list evaluator's fail.
  const bool room = lispStackEnd - lispStackTop >= static_cast<std::ptrdiff_t>(frameHeaderSlots + 2 * count);
  if (!room && lispStackEnd - lispStackTop < 2) {
    // The list evaluator takes the form's step before it pushes the frame.
    if (steps > 1) takeSteps(steps - 1);
    steps = 1;
    makeLispStackRoom(2);
  }
  // The kind is written at once: a binding frame without pairs is what an
  // argument frame without slots is to the backtrace and to the catchers.
  Cell* frame = lispStackTop;
  frame[0] = frameHeaderWord(frameLinkOver(frame, currentFrame), 0, binding ? bindingFrame : argumentFrame);
  frame[1] = n->form;
  currentFrame = frame;
  lispStackTop = frame + frameHeaderSlots;
  takeSteps(steps);
  const bool unchanged = !binding || evalArgNodes<N>(n, epoch, true, room);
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
  // A node that has cached no lambda holds deadCell, which no value equals.
  if (fn == n->cachedLambda) {
    PreparedLambda* code = n->cachedCode;
    if constexpr (N != anyArgCount) {
      // A lambda of N formals (its body runner says so) called with N
      // arguments: the frame is a binding frame of N pairs, and the body
      // runs here, in the native frame that filled it (one native frame for
      // the two, no larger than the body runner's and the filler's
      // together), with the frame's count known.
      if (code->runBody == runBody<N>) {
        if (fillPreparedFrame<N, N>(n, epoch, code, 2)) return bodyOf<N, true>(code);
        return codeByList(code);
      }
    }
    if (fillPreparedFrame<N>(n, epoch, code, 2)) {
#if defined(__EMSCRIPTEN__)
      // WebAssembly makes no tail call here, and an indirect call costs
      // several checks: the runner made for N formals, the commonest, is
      // called directly.
      if (code->runBody == runBody<N>) return runBody<N>(code);
#endif
      return code->runBody(code);
    }
    return codeByList(code);
  }
  evaluationStep();
  return evalCall(n, epoch);
}

// Pushes the argument frame of the call at `n`, whose `count` slots are
// evaluated into it next: one test of the room for the header and every
// slot, true when they all fit (the slots are then written unchecked).
// Without it the header's room is tested as pushFrame tests it, and the
// slots' pushes are checked one by one, failing where the list
// evaluator's fail.
[[gnu::always_inline]] inline bool pushArgumentFrame(Node* n, unsigned count, unsigned& steps) {
  const bool room = lispStackEnd - lispStackTop >= static_cast<std::ptrdiff_t>(frameHeaderSlots + count);
  if (!room && lispStackEnd - lispStackTop < static_cast<std::ptrdiff_t>(frameHeaderSlots)) {
    // The list evaluator takes the form's step before it pushes the frame.
    if (steps > 1) takeSteps(steps - 1);
    steps = 1;
    makeLispStackRoom(frameHeaderSlots);
  }
  Cell* frame = lispStackTop;
  frame[0] = frameHeaderWord(frameLinkOver(frame, currentFrame), 0, argumentFrame);
  frame[1] = n->form;
  currentFrame = frame;
  lispStackTop = frame + frameHeaderSlots;
  return room;
}

// A Subr call without an Inline op. Its frame is pushed and filled in one
// function and the Subr is called from another, so that a recursion through
// the Subr (EVAL) does not keep the native frame of the argument loop.
[[gnu::noinline]] void fillSubrFrame(Node* n, std::uint32_t epoch, unsigned steps) {
  checkNodeStack();
  const bool room = pushArgumentFrame(n, n->count, steps);
  takeSteps(steps);
  evalArgNodes(n, epoch, false, room);
}
[[gnu::noinline]] Cell callSubr(Node* n, std::uint32_t epoch, Cell fn, unsigned steps) {
  const NativeFunction& native = nativeFunctions[nativeIndex(fn)];
  fillSubrFrame(n, epoch, steps);
  return applySubrInFrame(native, currentFrame);
}

// A Subr call whose Inline op applies, with its frame: `op` is the node's
// op, or Inline::None to read it from the node.
template <Inline op>
Cell callInline(Node* n, std::uint32_t epoch, unsigned steps) {
  checkNodeStack();
  constexpr unsigned N = op == Inline::None ? anyArgCount : arityOf(op);
  const unsigned arguments = N == anyArgCount ? n->count : N;
  const bool room = pushArgumentFrame(n, arguments, steps);
  takeSteps(steps);
  const bool unchanged = evalArgNodes<N>(n, epoch, false, room);
  Cell* frame = currentFrame;
  Cell* args = frameSlots(frame);
  Cell result;
  // Unchanged, the frame holds one value for each of the node's argument
  // forms (evalArgNodes pushed them all): the count of the op, which its
  // Subr takes. Changed, evalArgs finished the list, and the Subr counts.
  QUORVIN_CHECK(!unchanged || frameCount(frame) == arguments);
  const Inline actual = op == Inline::None ? n->inlineOp : op;
  const bool fast = unchanged &&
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
Cell runSubrNode(Node* n, std::uint32_t epoch) {
  const Cell fn = symbolValue(n->symbol);
  if (fn == n->builtin) return callSubr(n, epoch, fn, 2);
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

}  // namespace
