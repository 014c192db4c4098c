// Prepared code: the special forms. The walk of each (the form's
// evaluation inside its frame, special_forms.def), which goes on in the
// list evaluator from the list cell it has reached when the code changes;
// its framed runner; and the runners that write the frame only when
// something can see it, for IF, SETQ, COND, UNTIL and WHILE whose first
// argument is a leaf or a pure tree.
#pragma once

// Part of nodes.cpp's one translation unit (its run functions inline into
// one another across these files); included there only, in order: frames,
// ops, calls, special forms.
namespace {
// The forms of `n` in order, as evalSequence, AND and OR walk them. `mode`
// 0: the value of the last; 1: AND; 2: OR.
[[gnu::always_inline]] inline Cell sequence(Node* n, std::uint32_t epoch, int mode) {
  Cell cursor = NIL;
  GcRoot root(cursor);
  Cell result = mode == 0 ? NIL : logicAnswer(mode == 1, false);
  for (unsigned i = 0; i < n->count; ++i) {
    cursor = n->cells[i];
    Node* kid = &n->kids[i];
    const Cell value = evalNode(kid, epoch);
    if (mode == 0) result = value;
    if (mode != 0 && logicDecides(mode == 1, value)) return logicAnswer(mode == 1, true);
    if (!kid->simple && codeEpoch != epoch) {
      // The list evaluator's walk from the next form on, which holds the
      // rest of the list and no longer the cell of the form evaluated.
      cursor = cdr(cursor);
      if (mode == 0) return cursor == NIL ? result : evalSequence(cursor);
      return mode == 1 ? fsubrAnd(cursor) : fsubrOr(cursor);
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
  return nodeForms(c->kids, c->cells, 1, c->count, epoch);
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
      if (test != NIL) return condClauseValue(test, cdr(clause) == NIL, [&clause]() __attribute__((always_inline)) { return evalSequence(cdr(clause)); });
      // fsubrCond goes on from the next clause, holding neither this one
      // nor its list cell.
      args = cdr(args);
      clause = NIL;
      return fsubrCond(args);
    }
    if (test != NIL) return condClauseValue(test, c->count == 1, [c, epoch]() __attribute__((always_inline)) { return clauseForms(c, epoch); });
  }
  return NIL;
}

// COND from clause `from` on: tests that are constants, variables or
// leaves whose fast path applies change no code, and are walked without
// holding anything; the first other test goes on in condFrom.
[[gnu::always_inline]] inline Cell condNode(Node* n, std::uint32_t epoch, unsigned from = 0) {
  Node* const end = n->kids + n->count;
  for (Node* c = n->kids + from; c != end; ++c) {
    Node* t = c->kids;
    Cell test;
    if (t->simple) {
      evaluationStep();
      test = simpleValue(t);
    } else if ((test = t->typeMask != 0 ? typePredicateValue(t) : pureLeaf(t)) == noValue) {
      return condFrom(n, epoch, static_cast<unsigned>(c - n->kids));
    }
    if (test != NIL) return condClauseValue(test, c->count == 1, [c, epoch]() __attribute__((always_inline)) { return clauseForms(c, epoch); });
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
    // It is entered in its epoch, with the exit flag clear; both are
    // tested after each form.
    QUORVIN_CHECK(codeEpoch == epoch && !loopExit);
    Node* const first = n->kids;
    Node* const end = first + n->count;
    Cell* const cells = n->cells;
    for (;;) {
      Cell* cell = cells;
      Node* kid = first;
      for (; kid != end; ++kid, ++cell) {
        cursor = *cell;
        result = evalNode(kid, epoch);
        if (loopExit || codeEpoch != epoch) break;
      }
      if (kid != end) break;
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
  if (!exitTestEnds(until, test)) return test;
  return exitAfterTest(n, epoch, until, test);
}
// The exit of the loop once the test said so, its frame pushed.
[[gnu::always_inline]] inline Cell exitAfterTest(Node* n, std::uint32_t epoch, bool until, Cell test) {
  // The argument list from the frame's slot, where the collector keeps it.
  const Cell rest = cdr(frameSlots(currentFrame)[0]);
  return exitLoop(until, test, rest, [n, epoch](Cell forms) __attribute__((always_inline)) { return nodeSequence(&n->kids[1], forms, epoch); });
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
//
// Whether plain LET `n` can bind and run its body with `extra` more words
// of LET's own frame still to be pushed: the room, and each leaf's symbol.
[[gnu::always_inline]] inline bool plainLetApplies(const Node* n, unsigned extra) {
  const unsigned count = n->initCount;
  const auto need = static_cast<std::ptrdiff_t>(extra + frameHeaderSlots + 2 * count + 1 + frameHeaderSlots + 2);
  if (lispStackEnd - lispStackTop < need) return false;
  for (unsigned i = 0; i < count; ++i) {
    const Node* init = &n->inits[i];
    if (init->leaf && symbolValue(init->symbol) != init->builtin) return false;
  }
  return true;
}
// The binding frame of plain LET `n` pushed and its pairs bound, in
// letForm's order; plainLetApplies held.
[[gnu::always_inline]] inline Cell* bindPlainInits(Node* n, bool sequential) {
  const unsigned count = n->initCount;
  Cell* const frame = lispStackTop;
  const std::uint32_t link = frameLinkOver(frame, currentFrame);
  frame[0] = frameHeaderWord(link, 0, bindingFrame);
  frame[1] = NIL;
  currentFrame = frame;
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
  return frame;
}
// The body forms of LET node `n` (its kids), as evalSequence walks
// cdr(args): each by its node while the code is unchanged, then the list
// evaluator's walk from the list cell after the form that changed it.
[[gnu::always_inline]] inline Cell letBody(Node* n, std::uint32_t epoch) {
  if (n->count == 1) {
    // The commonest body, one form, without the loop.
    Cell cursor = n->cells[0];
    GcRoot root(cursor);
    Node* kid = n->kids;
    const Cell result = evalNode(kid, epoch);
    if (!kid->simple && codeEpoch != epoch) {
      cursor = cdr(cursor);
      return cursor == NIL ? result : evalSequence(cursor);
    }
    return result;
  }
  return nodeForms(n->kids, n->cells, 0, n->count, epoch);
}
// Plain LET inside its frame, pushed (the walk evalCall runs).
[[gnu::noinline]] Cell plainLet(Node* n, std::uint32_t epoch, bool sequential) {
  if (!plainLetApplies(n, 0)) return letNode(n, epoch, sequential);
  Cell* const frame = bindPlainInits(n, sequential);
  const Cell result = letBody(n, epoch);
  popPreparedBindings(frame, n->initCount);
  return result;
}

[[gnu::always_inline]] inline Cell letOrPlainLet(Node* n, std::uint32_t epoch, bool sequential) {
  return n->plainInits ? plainLet(n, epoch, sequential) : letNode(n, epoch, sequential);
}

// The branch node of IF node `n` whose test gave `value` (ifBranch), or
// null for none.
[[gnu::always_inline]] inline Node* ifBranchNode(Node* n, Cell value) {
  switch (ifBranch(value, n->evaluatesElse)) {
    case 1: return &n->kids[1];
    case 2: return &n->kids[2];
    default: return nullptr;
  }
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
    switch (ifBranch(value, ifEvaluatesElse(elseForm))) {
      case 1: return evalForm(thenForm);
      case 2: return evalForm(elseForm);
      default: return NIL;
    }
  }
  Node* branch = ifBranchNode(n, value);
  return branch == nullptr ? NIL : evalNode(branch, epoch);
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
  Node* branch = ifBranchNode(n, value);
  return branch == nullptr ? NIL : evalNode(branch, epoch);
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
#undef QUORVIN_SPECIAL_RUNNER

// The framed runners as the prepared runners fall back to them: called,
// never inlined, so that a prepared runner's own path keeps few registers
// and no frame of the fallback's size.
[[gnu::noinline]] Cell setqFallback(Node* n, std::uint32_t epoch) { return runFramedSetqNode(n, epoch); }
[[gnu::noinline]] Cell exitTestFallback(Node* n, std::uint32_t epoch, bool until) {
  return until ? runFramedUntilNode(n, epoch) : runFramedWhileNode(n, epoch);
}
[[gnu::noinline]] Cell letFallback(Node* n, std::uint32_t epoch, bool sequential) {
  return sequential ? runFramedSletNode(n, epoch) : runFramedLetNode(n, epoch);
}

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

// In WebAssembly the runner is also computed in place where a lambda's body
// is an IF (runBodyForm): ifInPlace.
template <Inline op, bool leaf>
#if defined(__EMSCRIPTEN__)
[[gnu::always_inline]] inline Cell ifInPlace(Node* n, std::uint32_t epoch) {
#else
Cell runIfNode(Node* n, std::uint32_t epoch) {
#endif
  Node* test = &n->kids[0];
  // A test computed in place is the leaf or tree of `op` the runner was
  // chosen for (IfInPlace), whose value function is pureValue<op, leaf>.
  QUORVIN_CHECK(op == Inline::None || test->leafFn == (pureValue<op, leaf>));
  if ((op != Inline::None || test->leafFn != nullptr) && symbolValue(n->symbol) == n->builtin) {
    bool framed;
    Cell value;
    if constexpr (op != Inline::None) {
      Cell* const top = lispStackTop;
      value = pureValueBody<op, leaf>(test, n);
      framed = lispStackTop != top;
    } else {
      value = pureArgument(n, test, framed);
    }
    if (value != noValue) {
      Node* branch = ifBranchNode(n, value);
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
#if defined(__EMSCRIPTEN__)
template <Inline op, bool leaf>
Cell runIfNode(Node* n, std::uint32_t epoch) {
  return ifInPlace<op, leaf>(n, epoch);
}
#endif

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
  return setqFallback(n, epoch);
}

// Plain LET and SLET with their own frame, written in the same function:
// the room for LET's frame, the binding frame and the deepest leaf tested
// at once, then everything in one native frame. Anything else (a symbol
// rebound, no room) is the framed runner, which tests each push.
template <bool sequential>
Cell runPlainLetNode(Node* n, std::uint32_t epoch) {
  if (symbolValue(n->symbol) == n->builtin && plainLetApplies(n, 3)) {
    checkNodeStack();
    Cell* const below = currentFrame;
    Cell* const letFrame = lispStackTop;
    writeFsubrFrame(n);
    takeStepsOr(2, [letFrame] { fsubrFrameInterrupted(letFrame); });
    Cell* const frame = bindPlainInits(n, sequential);
    const Cell result = letBody(n, epoch);
    // The bindings restored, the last first, and both frames popped: the
    // frames below are the ones this node began on.
    QUORVIN_CHECK(currentFrame == frame && previousFrame(frame) == letFrame && previousFrame(letFrame) == below);
    const Cell* pair = frameSlots(frame);
    for (unsigned i = n->initCount; i-- > 0;) setSymbolField(pair[2 * i], pair[2 * i + 1]);
    lispStackTop = letFrame;
    currentFrame = below;
    return result;
  }
  return letFallback(n, epoch, sequential);
}

// COND whose first test is a leaf or a pure tree: when that test decides
// with nothing or a constant or a variable after it, nothing but an
// interrupt or the leaf's Subr could see COND's frame, which is written
// only then (by the leaf) or when more is evaluated.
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
          value != NIL ? condClauseValue(value, clause->count == 1, [clause, epoch]() __attribute__((always_inline)) { return clauseForms(clause, epoch); })
                       : condNode(n, epoch, 1);
      popArgumentFrame();
      return result;
    }
  }
  return runFramedCondNode(n, epoch);
}

template <bool until, Inline op, bool leaf>
Cell runExitTestNode(Node* n, std::uint32_t epoch) {
  Node* test = &n->kids[0];
  if (test->leafFn != nullptr && symbolValue(n->symbol) == n->builtin) {
    bool framed;
    const Cell value = pureArgument<op, leaf>(n, test, framed);
    if (value != noValue) {
      if (!exitTestEnds(until, value)) {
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
  return exitTestFallback(n, epoch, until);
}

// A QUOTE frame (header, form, slot) is pushed and popped with nothing in
// between that can see it but an interrupt at the step of its symbol,
// which finds the frame pushed: only the room is tested.
// QUOTE: its datum, its frame's room tested. Without the room, or with
// its symbol rebound, the framed runner: its frame pushed as the list
// evaluator pushes it, or evalCall.
Cell runQuoteNode(Node* n, std::uint32_t epoch) {
  if (symbolValue(n->symbol) == n->builtin && lispStackEnd - lispStackTop >= 3) {
    takeStepsOr(2, [n] { frameInterrupted(n); });
    return n->datum;
  }
  return runFramedQuoteNode(n, epoch);
}

}  // namespace
