// Prepared lambdas (see compile.h): decoding a lambda into nodes (the
// Builder), the registry of prepared lambdas, their invalidation when a
// cell they were read from changes, and keeping their references current
// across collections. The nodes run in nodes.cpp.
//
// Invalidation. Every prepared lambda belongs to one code epoch; changing a
// cell any of them was read from starts a new epoch. After each evaluation
// that can change cells (anything but a constant, a variable or a pure
// tree), a node compares the epoch with the one it started in, and on a
// change it goes on as the list evaluator would from the list cell it has
// reached: the cell is held in a GcRoot (or, for a lambda's parameter list
// and body, by the collector while the lambda runs), as the list evaluator
// holds it, so the nodes' own (weak, no longer updated) references are
// never read again.
#include "eval/compile.h"

#ifdef QUORVIN_COMPILE
#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "eval/eval.h"
#include "eval/nodes.h"

std::vector<std::uint64_t> preparedCellBits;
bool preparedLambdasEnabled = true;

namespace prepared {
std::uint32_t codeEpoch = 1;
}  // namespace prepared

using namespace prepared;

namespace {
std::unordered_map<std::uint32_t, std::unique_ptr<PreparedLambda>> preparedByLambda;
// Lambdas found not preparable since the last collection.
std::unordered_map<std::uint32_t, bool> unpreparable;
std::vector<std::unique_ptr<PreparedLambda>> retired;  // invalid, perhaps still running
// Valid and running, their lambda gone (the function symbol given another
// value, and a collection since): the body the calls began with is still
// held by them, so their references are kept current until they end.
std::vector<std::unique_ptr<PreparedLambda>> orphans;
bool hookRegistered = false;

std::uint32_t nativeQuote = 0, nativeIf = 0, nativeCond = 0, nativeSetq = 0, nativeProgn = 0,
              nativeAnd = 0, nativeOr = 0, nativeLoop = 0, nativeUntil = 0, nativeWhile = 0,
              nativeLet = 0, nativeSlet = 0, nativeList = 0;
// The native index of the Subr each Inline op stands for (0: not known).
std::uint32_t inlineNative[static_cast<unsigned>(Inline::Count)] = {};
constexpr const char* inlineName[static_cast<unsigned>(Inline::Count)] = {
    "", "+", "-", "*", "REM", "<", ">", "<=", ">=", "=", "<>",
    "ZEROP", "ONEP", "MINUSP", "EQ", "NOT", "ATOM", "CAR", "CDR", "CONS",
    "CAAR", "CADR", "CDAR", "CDDR", "NUMBERP", "SYMBOLP", "EQL", "EQUAL", "ABS", "+", "GET"};

constexpr std::size_t maxNodes = 20000;
// Forms nested deeper are left to the list evaluator, whose native stack
// guard they meet there.
constexpr unsigned maxFormDepth = 100;
constexpr unsigned maxListLength = 255;

void markCell(Cell c) {
  const std::uint32_t bit = cellOffset(c) >> 1;
  preparedCellBits[bit >> 6] |= std::uint64_t{1} << (bit & 63);
}

// ---------------------------------------------------------------------------
// Preparing
struct Builder {
  PreparedLambda& code;
  bool failed = false;
  unsigned depth = 0;  // of the form being built: a deeper nesting (or a cycle through cars) is not prepared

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
    code.marked.insert(code.marked.end(), list.begin(), list.end());
    return refs(list);
  }

  // References kept current across collections, not marked (symbols).
  Cell* refs(const std::vector<Cell>& list) {
    code.cellArrays.emplace_back(new Cell[list.empty() ? 1 : list.size()]);
    code.cellCounts.push_back(static_cast<unsigned>(list.size()));
    Cell* out = code.cellArrays.back().get();
    std::copy(list.begin(), list.end(), out);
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
    // LOOP, UNTIL and WHILE without forms raise their errors in the Fsubr.
    if (index == nativeList) return proper ? Special::List : Special::None;
    if (index == nativeLoop) return proper && !list.empty() ? Special::Loop : Special::None;
    if (index == nativeUntil) return proper && !list.empty() ? Special::Until : Special::None;
    if (index == nativeWhile) return proper && !list.empty() ? Special::While : Special::None;
    if (index == nativeLet || index == nativeSlet) {
      // A proper binding list of well-formed bindings and a proper body;
      // anything else is the Fsubr's, with its errors.
      if (!proper || list.empty()) return Special::None;
      std::vector<Cell> bindings;
      if (!listCells(car(args), bindings)) return Special::None;
      for (Cell b : bindings) {
        if (!isCons(car(b)) || !isSymbol(car(car(b)))) return Special::None;
      }
      return index == nativeLet ? Special::Let : Special::Slet;
    }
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

  // The Inline op of a call whose symbol holds one of the known Subrs now,
  // with the arity its fast path takes; at run time the node checks that
  // the symbol still holds it.
  void inlineOf(Node& n) {
    const Cell value = symbolValue(n.symbol);
    if (!isSubr(value)) return;
    n.builtin = value;  // a Subr call node runs it while the symbol holds it
    const std::uint32_t index = nativeIndex(value);
    for (unsigned op = 1; op < static_cast<unsigned>(Inline::Count); ++op) {
      if (inlineNative[op] != 0 && inlineNative[op] == index && inlineArity[op] == n.count) {
        n.inlineOp = static_cast<Inline>(op);
        n.subrIndex = index;
        n.builtin = value;
        // Three arguments are computed with the frame only.
        if (inlineArity[op] > 2) return;
        n.leaf = n.kidsSimple;
        markPureTree(n);
        return;
      }
    }
  }

  // Decides whether inline node `n` (its kids built) is a pure tree.
  void markPureTree(Node& n) {
    n.treeSteps = 2;
    n.extent = frameHeaderSlots + n.count;
    n.treeDepth = 1;
    for (unsigned i = 0; i < n.count; ++i) {
      const Node& k = n.kids[i];
      if (k.simple) {
        ++n.treeSteps;
        continue;
      }
      if (k.special == Special::Quote) {
        // Its steps are the form's and QUOTE's; its frame takes three words.
        n.treeSteps += 2;
        n.extent = std::max(n.extent, frameHeaderSlots + i + 3);
        continue;
      }
      // An inner op that makes a cell must be the last one evaluated: a
      // fast path that fails after it would have the tree evaluated again,
      // and the cell made twice. Nor may a value computed before it be held
      // across the collection it may start. So it is allowed as the first
      // argument of the root, followed by constants and variables only.
      if (!k.pureTree || k.treeDepth >= maxTreeDepth) return;
      if (k.makesInside) {
        // Only the kid's own op may make the cell: nothing of the kid runs
        // after it, unless the kid is an integer chain, which computes
        // every value first and makes its cells only once none can fail.
        if (i != 0 || !makesCells(k.inlineOp)) return;
        if (!k.intChain) {
          for (unsigned j = 0; j < k.count; ++j) {
            if (k.kids[j].makesInside) return;
          }
        }
        for (unsigned j = 1; j < n.count; ++j) {
          if (!n.kids[j].simple) return;
        }
      }
      n.treeSteps += k.treeSteps;
      n.extent = std::max(n.extent, frameHeaderSlots + i + k.extent);
      n.treeDepth = std::max<std::uint8_t>(n.treeDepth, k.treeDepth + 1);
    }
    n.pureTree = true;
    n.makesInside = makesCells(n.inlineOp) || (n.count > 0 && n.kids[0].makesInside);
    // An Integer op on the Integer its first argument makes (and on
    // constants and variables after it, as accepted above): (ABS (- A B)).
    n.intChain = makesInteger(n.inlineOp) && n.count > 0 && n.kids[0].makesInside && makesInteger(n.kids[0].inlineOp);
  }

  // Decides whether AND or OR node `n` (its kids built) is pure: its forms
  // neither change code nor make cells, so it can be computed first and its
  // steps taken after.
  void markPureLogic(Node& n) {
    n.extent = 3;  // its own frame: header, form, the argument list
    for (unsigned i = 0; i < n.count; ++i) {
      const Node& k = n.kids[i];
      if (k.simple) continue;
      if (k.special == Special::Quote) {
        n.extent = std::max(n.extent, 3u + 3u);
        continue;
      }
      if (!k.pureTree || k.makesInside) return;
      n.extent = std::max(n.extent, 3u + k.extent);
    }
    n.pureLogic = true;
  }

  void build(Node& n, Cell form) {
    if (failed) return;
    if (depth == maxFormDepth) {
      failed = true;
      return;
    }
    ++depth;
    buildForm(n, form);
    --depth;
  }

  void buildForm(Node& n, Cell form) {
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
    if (n.special != Special::None) {
      n.fsubrIndex = nativeIndex(symbolValue(head));
      n.builtin = symbolValue(head);
    }
    std::vector<Cell> list;
    switch (n.special) {
      case Special::Quote:
        code.marked.push_back(n.argList);
        n.datum = car(n.argList);
        return;
      case Special::Setq:
        listCells(n.argList, list);
        forms(n, list);
        n.assignable = isSymbol(car(n.argList)) && !isSpecialSymbol(car(n.argList));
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
      case Special::Let:
      case Special::Slet: {
        // kids: the body; inits: the init form of each binding.
        listCells(n.argList, list);
        code.marked.push_back(n.argList);
        std::vector<Cell> bindings;
        listCells(car(n.argList), bindings);
        n.initCount = static_cast<std::uint8_t>(bindings.size());
        n.inits = nodes(n.initCount);
        cells(bindings);
        for (unsigned i = 0; i < n.initCount && !failed; ++i) {
          const Cell binding = car(bindings[i]);
          code.marked.push_back(binding);
          const Cell rest = cdr(binding);
          if (!isCons(rest)) {
            n.inits[i].noInit = true;
            continue;
          }
          code.marked.push_back(rest);
          build(n.inits[i], car(rest));
        }
        std::vector<Cell> names;
        n.plainInits = true;
        for (unsigned i = 0; i < n.initCount && !failed; ++i) {
          names.push_back(car(car(bindings[i])));
          const Node& init = n.inits[i];
          if (!init.noInit && !init.simple && !init.leaf) n.plainInits = false;
        }
        n.names = refs(names);
        list.erase(list.begin());
        forms(n, list);
        return;
      }
      default:
        if (listCells(n.argList, list)) {
          n.argsAsForms = true;
          forms(n, list);
          inlineOf(n);
          if (n.special == Special::And || n.special == Special::Or) markPureLogic(n);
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
    code.formalCount = static_cast<unsigned>(code.formals.size());
    code.formalsList = car(rest);
    code.bodyList = cdr(rest);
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
    if (failed) return false;
    for (std::size_t a = 0; a < code.nodeArrays.size(); ++a) {
      for (unsigned i = 0; i < code.nodeCounts[a]; ++i) chooseRun(code.nodeArrays[a][i]);
    }
    chooseBodyRun(code);
    return true;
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
      f(ns[i].builtin);
    }
  }
  for (std::size_t a = 0; a < code.cellArrays.size(); ++a) {
    Cell* cs = code.cellArrays[a].get();
    for (unsigned i = 0; i < code.cellCounts[a]; ++i) f(cs[i]);
  }
}

void clearBits() { std::fill(preparedCellBits.begin(), preparedCellBits.end(), 0); }

// The references of a prepared lambda that stays, made current after a
// collection (a cell that died reads NIL: a node caching a dead lambda
// never matches again), and its cells marked.
void keepCurrent(PreparedLambda& code) {
  forEachReference(code, [](Cell& c) { c = survivorOf(c); });
  if (code.active == 0) {
    // Running, they were kept alive and brought up to date by visitRunningCode.
    code.formalsList = survivorOf(code.formalsList);
    code.bodyList = survivorOf(code.bodyList);
  }
  for (Cell c : code.marked) {
    if (c != NIL) markCell(c);
  }
}

// The extra roots: the parameter list and body of every prepared lambda
// running now (valid, orphaned or retired).
void visitRunningCode(RootVisitor visit) {
  const auto each = [visit](PreparedLambda& code) {
    if (code.active != 0) {
      visit(&code.formalsList);
      visit(&code.bodyList);
    }
  };
  for (auto& entry : preparedByLambda) each(*entry.second);
  for (auto& code : orphans) each(*code);
  for (auto& code : retired) each(*code);
}

template <typename List>
void dropEnded(List& list) {
  list.erase(std::remove_if(list.begin(), list.end(), [](const auto& code) { return code->active == 0; }),
             list.end());
}

void afterCollection() {
  unpreparable.clear();
  dropEnded(retired);  // the running ones read none of their references again
  dropEnded(orphans);
  clearBits();
  for (auto& code : orphans) keepCurrent(*code);
  std::unordered_map<std::uint32_t, std::unique_ptr<PreparedLambda>> survivors;
  for (auto& [key, code] : preparedByLambda) {
    if (survivorOf(code->lambda) == NIL) {
      if (code->active != 0) {
        keepCurrent(*code);
        orphans.push_back(std::move(code));
      }
      continue;
    }
    keepCurrent(*code);
    const std::uint32_t newKey = cellOffset(code->lambda);
    survivors.emplace(newKey, std::move(code));
  }
  preparedByLambda.swap(survivors);
}

// The collector's hooks for prepared lambdas, registered with core (which
// never calls up otherwise).
void registerHooks() {
  afterCollectionHook = afterCollection;
  extraRootsHook = visitRunningCode;
  hookRegistered = true;
}

}  // namespace

namespace prepared {
PreparedLambda* lookup(Cell lambda) {
  const std::uint32_t key = cellOffset(lambda);
  if (auto it = preparedByLambda.find(key); it != preparedByLambda.end()) return it->second.get();
  if (unpreparable.count(key) != 0) return nullptr;
  if (!hookRegistered) registerHooks();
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
}  // namespace prepared

void invalidatePreparedCode() {
  ++codeEpoch;
  for (auto& [key, code] : preparedByLambda) retired.push_back(std::move(code));
  for (auto& code : orphans) retired.push_back(std::move(code));
  preparedByLambda.clear();
  orphans.clear();
  clearBits();
}

PreparedLambda* preparedLambdaFor(Cell lambda) { return preparedLambdasEnabled ? lookup(lambda) : nullptr; }

void resetPreparedCode() {
  preparedByLambda.clear();
  retired.clear();
  orphans.clear();
  unpreparable.clear();
  preparedCellBits.clear();
  registerHooks();
  for (std::uint32_t i = 1; i < nativeFunctionCount; ++i) {
    const FsubrFn f = nativeFunctions[i].fsubr;
    if (f == fsubrQuote) nativeQuote = i;
    if (f == fsubrIf) nativeIf = i;
    if (f == fsubrCond) nativeCond = i;
    if (f == fsubrSetq) nativeSetq = i;
    if (f == fsubrProgn) nativeProgn = i;
    if (f == fsubrAnd) nativeAnd = i;
    if (f == fsubrOr) nativeOr = i;
    if (f == fsubrList) nativeList = i;
    if (f == fsubrLoop) nativeLoop = i;
    if (f == fsubrUntil) nativeUntil = i;
    if (f == fsubrWhile) nativeWhile = i;
    if (f == fsubrLet) nativeLet = i;
    if (f == fsubrSlet) nativeSlet = i;
  }
  for (unsigned op = 1; op < static_cast<unsigned>(Inline::Count); ++op) {
    const Cell symbol = findSymbol(inlineName[op], std::strlen(inlineName[op]));
    inlineNative[op] = symbol != NIL && isSubr(symbolValue(symbol)) ? nativeIndex(symbolValue(symbol)) : 0;
  }
}
#else
void resetPreparedCode() {}
#endif
