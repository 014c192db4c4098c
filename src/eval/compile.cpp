// Prepared lambdas (see compile.h): decoding a lambda into nodes, running
// the nodes, invalidating them when their cells change and keeping their
// references current across collections.
//
// Each node evaluates its form exactly as evalForm would: the same steps
// (one interrupt poll for the form and one for the function symbol), the
// same frame pushed with the same form, kind, slots and counts, the same
// GcRoots over the same list cells, the same errors in the same order.
// What it saves is the decoding: the walk of the argument lists, the
// candidate loop of the function position and the shape tests.
//
// Invalidation. Every prepared lambda belongs to one code epoch; changing a
// cell any of them was read from starts a new epoch. After each evaluation
// that can change cells (anything but a constant or a variable; QUOTE too,
// whose symbol may have been bound to a lambda),
// a node compares the epoch with the one it started in, and on a change it
// goes on as the list evaluator would from the list cell it has reached:
// the cell is held in a GcRoot, as the list evaluator holds it, so the
// nodes' own (weak, no longer updated) references are never read again.
#include "eval/compile.h"

#ifdef QUORVIN_COMPILE
#include <memory>
#include <unordered_map>

#include "eval/eval.h"
#include "eval/step_budget.h"

std::vector<std::uint64_t> preparedCellBits;
bool preparedLambdasEnabled = true;

namespace {
enum class Op : std::uint8_t { Constant, Variable, Generic, Call };
// What a Call node was prepared as; it runs as that only while its
// function symbol holds the matching Fsubr.
enum class Special : std::uint8_t { None, Quote, If, Cond, Setq, Progn, And, Or };

struct Node {
  Op op = Op::Constant;
  Special special = Special::None;
  bool simple = true;       // a constant or a variable: allocates nothing, changes nothing
  bool argsAsForms = false; // kids are the argument forms, in order
  bool kidsSimple = true;   // every kid is simple
  std::uint8_t count = 0;   // number of kids
  Cell form = NIL;          // the form itself
  Cell symbol = NIL;        // Call: the function symbol
  Cell argList = NIL;       // Call: the argument list (the cdr of the form)
  Cell datum = NIL;         // QUOTE: the quoted datum
  Node* kids = nullptr;
  Cell* cells = nullptr;    // cells[i]: the list cell whose car kids[i] came from
  Cell cachedLambda = NIL;  // Call: the lambda last called here (weak)
  PreparedLambda* cachedCode = nullptr;
};
}  // namespace

struct PreparedLambda {
  std::uint32_t epoch = 0;
  int active = 0;    // activations running it
  Cell lambda = NIL;
  std::vector<Cell> formals;
  Node* body = nullptr;
  Cell* bodyCells = nullptr;
  unsigned bodyCount = 0;
  std::vector<std::unique_ptr<Node[]>> nodeArrays;
  std::vector<unsigned> nodeCounts;
  std::vector<std::unique_ptr<Cell[]>> cellArrays;
  std::vector<unsigned> cellCounts;
  std::vector<Cell> marked;  // every cons cell read
  std::size_t nodeTotal = 0;
};

namespace {
std::uint32_t codeEpoch = 1;
std::unordered_map<std::uint32_t, std::unique_ptr<PreparedLambda>> preparedByLambda;
// Lambdas found not preparable since the last collection.
std::unordered_map<std::uint32_t, bool> unpreparable;
std::vector<std::unique_ptr<PreparedLambda>> retired;  // invalid, perhaps still running
bool hookRegistered = false;

std::uint32_t nativeQuote = 0, nativeIf = 0, nativeCond = 0, nativeSetq = 0, nativeProgn = 0,
              nativeAnd = 0, nativeOr = 0;

constexpr std::size_t maxNodes = 20000;
constexpr unsigned maxListLength = 255;

inline void evaluationStep() {
#ifdef QUORVIN_FUZZING
  if (evaluationStepsLeft.fetch_sub(1, std::memory_order_relaxed) <= 0) throw EvaluationBudgetSpent{};
#endif
  pollInterrupt();
}

void markCell(Cell c) {
  const std::uint32_t bit = cellOffset(c) >> 1;
  preparedCellBits[bit >> 6] |= std::uint64_t{1} << (bit & 63);
}

// ---------------------------------------------------------------------------
// Preparing
struct Builder {
  PreparedLambda& code;
  bool failed = false;

  // The elements of a proper list of at most maxListLength elements, or
  // false (list too long, or ending in another atom).
  bool listCells(Cell list, std::vector<Cell>& out) {
    out.clear();
    while (isCons(list)) {
      if (out.size() == maxListLength) return false;
      out.push_back(list);
      list = cdr(list);
    }
    return list == NIL;
  }

  Node* nodes(unsigned n) {
    code.nodeTotal += n;
    if (code.nodeTotal > maxNodes) failed = true;
    code.nodeArrays.emplace_back(new Node[n == 0 ? 1 : n]);
    code.nodeCounts.push_back(n);
    return code.nodeArrays.back().get();
  }
  Cell* cells(const std::vector<Cell>& list) {
    code.cellArrays.emplace_back(new Cell[list.empty() ? 1 : list.size()]);
    code.cellCounts.push_back(static_cast<unsigned>(list.size()));
    Cell* out = code.cellArrays.back().get();
    for (std::size_t i = 0; i < list.size(); ++i) {
      out[i] = list[i];
      code.marked.push_back(list[i]);
    }
    return out;
  }

  // kids[i] from the car of each cell.
  void forms(Node& n, const std::vector<Cell>& list) {
    n.count = static_cast<std::uint8_t>(list.size());
    n.kids = nodes(n.count);
    n.cells = cells(list);
    for (unsigned i = 0; i < n.count && !failed; ++i) {
      build(n.kids[i], car(list[i]));
      if (!n.kids[i].simple) n.kidsSimple = false;
    }
  }

  Special specialOf(Cell symbol, Cell args) {
    const Cell value = symbolValue(symbol);
    if (!isFsubr(value)) return Special::None;
    const std::uint32_t index = nativeIndex(value);
    std::vector<Cell> list;
    const bool proper = listCells(args, list);
    if (index == nativeQuote) return proper && list.size() == 1 ? Special::Quote : Special::None;
    if (index == nativeIf) return proper && (list.size() == 2 || list.size() == 3) ? Special::If : Special::None;
    if (index == nativeSetq) return proper && list.size() == 2 ? Special::Setq : Special::None;
    if (index == nativeProgn) return proper ? Special::Progn : Special::None;
    if (index == nativeAnd) return proper ? Special::And : Special::None;
    if (index == nativeOr) return proper ? Special::Or : Special::None;
    if (index == nativeCond) {
      if (!proper) return Special::None;
      std::vector<Cell> clause;
      for (Cell c : list) {
        if (!isCons(car(c)) || !listCells(car(c), clause)) return Special::None;
      }
      return Special::Cond;
    }
    return Special::None;
  }

  void build(Node& n, Cell form) {
    if (failed) return;
    n.form = form;
    if (!isCons(form)) {
      n.op = isSymbol(form) ? Op::Variable : Op::Constant;
      n.simple = true;
      return;
    }
    code.marked.push_back(form);
    n.simple = false;
    const Cell head = car(form);
    if (!isSymbol(head)) {
      n.op = Op::Generic;
      return;
    }
    n.op = Op::Call;
    n.symbol = head;
    n.argList = cdr(form);
    // The shape of a special form is decided by the value its symbol has
    // now; at run time the node checks that it still has it.
    n.special = specialOf(head, n.argList);
    std::vector<Cell> list;
    switch (n.special) {
      case Special::Quote:
        code.marked.push_back(n.argList);
        n.datum = car(n.argList);
        return;
      case Special::Cond: {
        listCells(n.argList, list);
        n.count = static_cast<std::uint8_t>(list.size());
        n.kids = nodes(n.count);
        n.cells = cells(list);
        std::vector<Cell> clause;
        for (unsigned i = 0; i < n.count && !failed; ++i) {
          Node& c = n.kids[i];
          c.op = Op::Generic;
          c.form = car(list[i]);
          c.simple = false;
          listCells(c.form, clause);
          forms(c, clause);
        }
        return;
      }
      default:
        if (listCells(n.argList, list)) {
          n.argsAsForms = true;
          forms(n, list);
        }
        return;
    }
  }

  bool lambda(Cell fn) {
    code.lambda = fn;
    code.marked.push_back(fn);
    const Cell rest = cdr(fn);
    code.marked.push_back(rest);
    std::vector<Cell> list;
    if (!listCells(car(rest), list)) return false;
    for (Cell c : list) {
      if (!isSymbol(car(c))) return false;  // optional parameters and bad formals: the list evaluator
      code.formals.push_back(car(c));
      code.marked.push_back(c);
    }
    std::vector<Cell> body;
    for (Cell b = cdr(rest); isCons(b); b = cdr(b)) {
      if (body.size() >= maxNodes) return false;
      body.push_back(b);
    }
    if ((body.empty() ? cdr(rest) : cdr(body.back())) != NIL) return false;
    code.bodyCount = static_cast<unsigned>(body.size());
    code.body = nodes(code.bodyCount);
    code.bodyCells = cells(body);
    for (unsigned i = 0; i < code.bodyCount && !failed; ++i) build(code.body[i], car(body[i]));
    return !failed;
  }
};

template <typename F>
void forEachReference(PreparedLambda& code, F&& f) {
  f(code.lambda);
  for (Cell& c : code.formals) f(c);
  for (Cell& c : code.marked) f(c);
  for (std::size_t a = 0; a < code.nodeArrays.size(); ++a) {
    Node* ns = code.nodeArrays[a].get();
    for (unsigned i = 0; i < code.nodeCounts[a]; ++i) {
      f(ns[i].form);
      f(ns[i].symbol);
      f(ns[i].argList);
      f(ns[i].datum);
      f(ns[i].cachedLambda);
    }
  }
  for (std::size_t a = 0; a < code.cellArrays.size(); ++a) {
    Cell* cs = code.cellArrays[a].get();
    for (unsigned i = 0; i < code.cellCounts[a]; ++i) f(cs[i]);
  }
}

void clearBits() { std::fill(preparedCellBits.begin(), preparedCellBits.end(), 0); }

void afterCollection() {
  unpreparable.clear();
  for (auto it = retired.begin(); it != retired.end();) {
    if ((*it)->active == 0) {
      it = retired.erase(it);
    } else {
      ++it;
    }
  }
  clearBits();
  std::unordered_map<std::uint32_t, std::unique_ptr<PreparedLambda>> survivors;
  for (auto& [key, code] : preparedByLambda) {
    if (survivorOf(code->lambda) == NIL) {
      // A running lambda is protected, so this one is not running.
      if (code->active != 0) retired.push_back(std::move(code));
      continue;
    }
    forEachReference(*code, [](Cell& c) { c = survivorOf(c); });
    for (Cell c : code->marked) markCell(c);
    const std::uint32_t newKey = cellOffset(code->lambda);
    survivors.emplace(newKey, std::move(code));
  }
  preparedByLambda.swap(survivors);
}

// ---------------------------------------------------------------------------
// Running
[[gnu::noinline]] Cell evalCompound(Node* n, std::uint32_t epoch);

// evalForm of the node's form: atoms inline, applications out of line.
inline Cell evalNode(Node* n, std::uint32_t epoch) {
  evaluationStep();
  if (n->op == Op::Variable) return symbolValue(n->form);
  if (n->op == Op::Constant) return n->form;
  return evalCompound(n, epoch);
}

// Keeps a prepared lambda from being freed while it runs.
struct Activation {
  PreparedLambda* code;
  explicit Activation(PreparedLambda* c) : code(c) { ++code->active; }
  ~Activation() { --code->active; }
  Activation(const Activation&) = delete;
  Activation& operator=(const Activation&) = delete;
};

// Evaluates the argument nodes of `n` into the current frame, as evalArgs
// does (binding frames get unbound pairs). False when the code changed on
// the way, in which case evalArgs has finished the list.
bool evalArgNodes(Node* n, std::uint32_t epoch, bool binding) {
  Cell* frame = currentFrame;
  const std::uint32_t link = frameLink(frame);
  const auto kind = static_cast<FrameKind>(frameKind(frame));
  const unsigned count = n->count;
  if (n->kidsSimple) {
    for (unsigned i = 0; i < count; ++i) {
      const Cell value = evalNode(&n->kids[i], epoch);
      if (binding) pushSlot(NIL);
      pushSlot(value);
      frame[0] = frameHeaderWord(link, i + 1, kind);
    }
    return true;
  }
  Cell cursor = NIL;
  GcRoot root(cursor);
  for (unsigned i = 0; i < count; ++i) {
    cursor = n->cells[i];
    Node* kid = &n->kids[i];
    const Cell value = evalNode(kid, epoch);
    if (binding) pushSlot(NIL);
    pushSlot(value);
    frame[0] = frameHeaderWord(link, i + 1, kind);
    if (!kid->simple && codeEpoch != epoch) {
      evalArgs(cdr(cursor));
      return false;
    }
  }
  return true;
}

PreparedLambda* lookup(Cell lambda);

Cell runBody(PreparedLambda* code, Cell lambda) {
  Cell* frame = currentFrame;
  const unsigned count = frameCount(frame);
  if (count != code->formals.size()) {
    bindFormals(car(cdr(lambda)));  // raises the error the list evaluator raises
  } else {
    Cell* pair = frameSlots(frame);
    for (unsigned i = 0; i < count; ++i, pair += 2) {
      const Cell name = code->formals[i];
      pair[0] = name;
      const Cell argument = pair[1];
      pair[1] = symbolValue(name);
      setSymbolField(name, argument);
    }
  }
  Activation running(code);
  const std::uint32_t epoch = code->epoch;
  Cell cursor = NIL;
  GcRoot root(cursor);
  Cell result = NIL;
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
  popFrame();
  return result;
}

// A spread lambda applied at a Call node: the frame is pushed.
Cell callLambda(Node* n, std::uint32_t epoch, Cell fn) {
  GcRoot rootLambda(fn);
  setFrameKind(currentFrame, bindingFrame);
  PreparedLambda* code = nullptr;
  if (evalArgNodes(n, epoch, true)) {
    if (fn == n->cachedLambda && n->cachedCode->epoch == codeEpoch) {
      code = n->cachedCode;
    } else {
      code = lookup(fn);
      if (code != nullptr && codeEpoch == epoch) {
        n->cachedLambda = fn;
        n->cachedCode = code;
      }
    }
  } else {
    code = lookup(fn);
  }
  if (code != nullptr) return runBody(code, fn);
  bindFormals(car(cdr(fn)));
  const Cell result = evalSequence(cdr(cdr(fn)));
  popFrame();
  return result;
}

Cell callSubr(Node* n, std::uint32_t epoch, Cell fn) {
  const NativeFunction& native = nativeFunctions[nativeIndex(fn)];
  evalArgNodes(n, epoch, false);
  Cell* frame = currentFrame;
  const unsigned count = frameCount(frame);
  if (count < native.minimumCount || count > native.maximumCount) raiseError(errArgumentCount);
  const Cell result = native.subr(static_cast<int>(count), frameSlots(frame));
  popFrame();
  return result;
}

// The forms of `n` in order, as evalSequence, AND and OR walk them. `mode`
// 0: the value of the last; 1: AND; 2: OR.
Cell sequence(Node* n, std::uint32_t epoch, int mode) {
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
      Cell rest = cdr(cursor);
      if (mode == 0) return rest == NIL ? result : evalSequence(rest);
      cursor = rest;
      while (isCons(cursor)) {
        const Cell v = evalForm(car(cursor));
        if (mode == 1 && v == NIL) return NIL;
        if (mode == 2 && v != NIL) return symT;
        cursor = cdr(cursor);
      }
      if (cursor != NIL) raiseError(errListExpected);
      return mode == 1 ? symT : NIL;
    }
  }
  return result;
}

Cell condNode(Node* n, std::uint32_t epoch) {
  Cell args = NIL;
  GcRoot rootArgs(args);
  Cell clause = NIL;
  GcRoot rootClause(clause);
  for (unsigned i = 0; i < n->count; ++i) {
    args = n->cells[i];
    Node* c = &n->kids[i];
    clause = c->form;
    Node* testNode = &c->kids[0];
    const Cell test = evalNode(testNode, epoch);
    if (!testNode->simple && codeEpoch != epoch) {
      // The list evaluator's COND from here on.
      if (test != NIL) {
        if (cdr(clause) == NIL) return test;
        return evalSequence(cdr(clause));
      }
      args = cdr(args);
      while (isCons(args)) {
        clause = car(args);
        if (!isCons(clause)) raiseError(errListExpected);
        const Cell t = evalForm(car(clause));
        if (t != NIL) {
          if (cdr(clause) == NIL) return t;
          return evalSequence(cdr(clause));
        }
        args = cdr(args);
      }
      if (args != NIL) raiseError(errListExpected);
      return NIL;
    }
    if (test != NIL) {
      if (c->count == 1) return test;
      // The clause's forms after the test, as evalSequence(cdr(clause)).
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
  }
  return NIL;
}

Cell ifNode(Node* n, std::uint32_t epoch) {
  Node* test = &n->kids[0];
  const Cell value = evalNode(test, epoch);
  if (!test->simple && codeEpoch != epoch) {
    // fsubrIf after its test; the frame's slot holds the argument list.
    const Cell args = frameSlots(currentFrame)[0];
    if (value != NIL) return evalForm(car(cdr(args)));
    const Cell rest = cdr(cdr(args));
    return rest == NIL ? NIL : evalForm(car(rest));
  }
  if (value != NIL) return evalNode(&n->kids[1], epoch);
  return n->count == 3 ? evalNode(&n->kids[2], epoch) : NIL;
}

Cell setqNode(Node* n, std::uint32_t epoch) {
  Node* valueNode = &n->kids[1];
  const Cell value = evalNode(valueNode, epoch);
  if (!valueNode->simple && codeEpoch != epoch) {
    return setSymbolValue(car(frameSlots(currentFrame)[0]), value);
  }
  return setSymbolValue(n->kids[0].form, value);
}

Cell runSpecial(Node* n, std::uint32_t epoch) {
  switch (n->special) {
    case Special::If:
      return ifNode(n, epoch);
    case Special::Cond:
      return condNode(n, epoch);
    case Special::Setq:
      return setqNode(n, epoch);
    case Special::Progn:
      return sequence(n, epoch, 0);
    case Special::And:
      return sequence(n, epoch, 1);
    case Special::Or:
      return sequence(n, epoch, 2);
    default:
      return NIL;
  }
}

std::uint32_t specialNative(Special s) {
  switch (s) {
    case Special::Quote: return nativeQuote;
    case Special::If: return nativeIf;
    case Special::Cond: return nativeCond;
    case Special::Setq: return nativeSetq;
    case Special::Progn: return nativeProgn;
    case Special::And: return nativeAnd;
    case Special::Or: return nativeOr;
    default: return 0;
  }
}

Cell evalCall(Node* n, std::uint32_t epoch) {
  // The function's value is read without a step first: when the node has
  // nothing faster to offer, the list evaluator takes the whole form.
  const Cell fn = symbolValue(n->symbol);
  const std::uint8_t type = typeByte(fn);
  if (type == Fsubr) {
    const std::uint32_t index = nativeIndex(fn);
    if (n->special != Special::None && index == specialNative(n->special)) {
      if (n->special == Special::Quote) {
        // A QUOTE frame (header, form, slot) is pushed and popped with
        // nothing in between that can see it: only its room is tested.
        if (lispStackEnd - lispStackTop < 3) raiseError(errOutOfStack);
        evaluationStep();
        return n->datum;
      }
      checkNativeStack();
      pushFrame(n->form);
      evaluationStep();
      pushSlot(n->argList);
      setFrameCount(currentFrame, 1);
      const Cell result = runSpecial(n, epoch);
      popFrame();
      return result;
    }
    checkNativeStack();
    pushFrame(n->form);
    evaluationStep();
    const FsubrFn f = nativeFunctions[index].fsubr;
    pushSlot(n->argList);
    setFrameCount(currentFrame, 1);
    const Cell result = f(n->argList);
    popFrame();
    return result;
  }
  if (n->argsAsForms) {
    if (type == Subr) {
      checkNativeStack();
      pushFrame(n->form);
      evaluationStep();
      return callSubr(n, epoch, fn);
    }
    if (type == Cons && car(fn) == symLambda) {
      const Cell rest = cdr(fn);
      if (isCons(rest) && isCons(car(rest))) {
        checkNativeStack();
        pushFrame(n->form);
        evaluationStep();
        return callLambda(n, epoch, fn);
      }
    }
  }
  return evalApplication(n->form);
}

Cell evalCompound(Node* n, std::uint32_t epoch) {
  if (n->op == Op::Generic) return evalApplication(n->form);
  return evalCall(n, epoch);
}

PreparedLambda* lookup(Cell lambda) {
  const std::uint32_t key = cellOffset(lambda);
  if (auto it = preparedByLambda.find(key); it != preparedByLambda.end()) return it->second.get();
  if (unpreparable.count(key) != 0) return nullptr;
  if (!hookRegistered) {
    afterCollectionHook = afterCollection;
    hookRegistered = true;
  }
  const std::size_t words = (cellHeapSize + originPadding) / 2 / 64 + 1;
  if (preparedCellBits.size() != words) preparedCellBits.assign(words, 0);
  auto code = std::make_unique<PreparedLambda>();
  code->epoch = codeEpoch;
  Builder builder{*code};
  if (!builder.lambda(lambda)) {
    unpreparable.emplace(key, true);
    return nullptr;
  }
  for (Cell c : code->marked) markCell(c);
  PreparedLambda* made = code.get();
  preparedByLambda.emplace(key, std::move(code));
  return made;
}
}  // namespace

void invalidatePreparedCode() {
  ++codeEpoch;
  for (auto& [key, code] : preparedByLambda) retired.push_back(std::move(code));
  preparedByLambda.clear();
  clearBits();
}

PreparedLambda* preparedLambdaFor(Cell lambda) { return preparedLambdasEnabled ? lookup(lambda) : nullptr; }

Cell runPreparedLambda(PreparedLambda* code, Cell lambda) { return runBody(code, lambda); }

void resetPreparedCode() {
  preparedByLambda.clear();
  retired.clear();
  unpreparable.clear();
  preparedCellBits.clear();
  afterCollectionHook = afterCollection;
  hookRegistered = true;
  for (std::uint32_t i = 1; i < nativeFunctionCount; ++i) {
    const FsubrFn f = nativeFunctions[i].fsubr;
    if (f == fsubrQuote) nativeQuote = i;
    if (f == fsubrIf) nativeIf = i;
    if (f == fsubrCond) nativeCond = i;
    if (f == fsubrSetq) nativeSetq = i;
    if (f == fsubrProgn) nativeProgn = i;
    if (f == fsubrAnd) nativeAnd = i;
    if (f == fsubrOr) nativeOr = i;
  }
}
#else
void resetPreparedCode() {}
#endif
