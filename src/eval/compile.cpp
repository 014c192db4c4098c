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
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include "eval/eval.h"
#include "eval/nodes.h"

std::vector<std::unique_ptr<std::uint64_t[]>> preparedCellPages;
bool preparedLambdasEnabled = true;
#if defined(QUORVIN_GC_STRESS) || defined(QUORVIN_FUZZING)
bool prepareOnFirstCall = true;
#else
bool prepareOnFirstCall = false;
#endif

namespace prepared {
std::uint32_t codeEpoch = 1;
}  // namespace prepared

using namespace prepared;

// Start-up: what the scan of a top-level form does at each Fsubr.
void noteFsubrScan();

namespace {
// The prepared lambdas of the current code epoch, by the offset of their
// lambda.
std::unordered_map<std::uint32_t, std::unique_ptr<PreparedLambda>> preparedByLambda;
// Invalid and still running: freed once they have ended, at the next
// collection, code change or flush.
std::vector<std::unique_ptr<PreparedLambda>> retired;
bool hookRegistered = false;
// The top-level forms running as prepared code (evalTopLevelForm), the
// innermost last. Each is prepared for one evaluation, owned by it and freed
// when it ends; it is in no registry, so no node caches it. One that a code
// change retired stays here until it ends, its nodes never read again.
std::vector<PreparedLambda*> runningForms;
// True when some cell is marked by a running form and by other prepared
// code too: a form that ends then marks the cells of the rest again after
// clearing its own.
bool formMarksShared = false;
// A running form that no code change has retired.
bool formIsCurrent(const PreparedLambda& code) { return code.epoch == codeEpoch; }

// The native memory of prepared code is bounded: when preparing a lambda
// would take the registry past this many bytes (a quarter of the cell heap,
// and at least 8 MiB), every prepared lambda that is not running is freed
// first.
std::size_t preparedBytes = 0;
std::size_t preparedBudget() { return std::max<std::size_t>(std::size_t{8} << 20, cellHeapSize / 4); }

// The native index of the Fsubr each Special stands for, and of the Subr
// each Inline op stands for (0: not known), found at start-up.
std::uint32_t specialNative[static_cast<unsigned>(Special::Count)] = {};
std::uint32_t inlineNative[static_cast<unsigned>(Inline::Count)] = {};
// The Fsubr of each Special, from special_forms.def.
const FsubrFn specialFsubr[static_cast<unsigned>(Special::Count)] = {
    nullptr,
#define QUORVIN_SPECIAL(name, fsubr, least, most, forms, walk) fsubr,
#include "eval/special_forms.def"
#undef QUORVIN_SPECIAL
};
// What else the argument list of a special form must be (the Forms column).
enum class Forms : std::uint8_t { Any, Bindings, Clauses };
struct SpecialShape {
  unsigned least, most;
  Forms forms;
};
constexpr SpecialShape specialShape[static_cast<unsigned>(Special::Count)] = {
    {0, 0, Forms::Any},
#define QUORVIN_SPECIAL(name, fsubr, least, most, forms, walk) {least, most, Forms::forms},
#include "eval/special_forms.def"
#undef QUORVIN_SPECIAL
};

constexpr std::size_t maxNodes = 20000;
// Forms nested deeper are left to the list evaluator, whose native stack
// guard they meet there.
constexpr unsigned maxFormDepth = 100;
constexpr unsigned maxListLength = 255;

// A lambda whose body has no LOOP is prepared on its second call since the
// last collection: one call of such a body takes at most a step for each of
// its forms (and its calls are other lambdas' own calls), so running it once
// in the list evaluator costs little, and a lambda made, applied once and
// dropped costs no more than there. A lambda with a LOOP is prepared on its
// first call, which may run long. A lambda whose prepared form a code change
// retired waits for twice as many calls before it is prepared again, so
// that a program that changes its code between calls prepares it a few
// times only. The lambdas seen, and those found not preparable, are kept in
// a table of fixed size; an entry is current only in the era it was written
// in, which every collection ends (the lambdas move). A lambda whose entry
// another one took is seen afresh.
struct Sighting {
  std::uint32_t lambda = 0;
  std::uint32_t era = 0;
  std::uint32_t calls = 0;
  std::uint32_t callsToPrepare = 0;  // 0: found not preparable
};
constexpr unsigned sightingBits = 10;
constexpr std::uint32_t mostCallsToPrepare = 1u << 16;
std::array<Sighting, 1u << sightingBits> sightings;
std::uint32_t sightingEra = 1;
Sighting& sightingOf(std::uint32_t key) { return sightings[(key * 2654435761u) >> (32 - sightingBits)]; }
// True when `form` holds a call of LOOP (as its symbol's value is now), or
// is too large or deep to tell cheaply; `budget` counts the cells looked at.
bool holdsLoop(Cell form, unsigned depth, unsigned& budget) {
  for (; isCons(form); form = cdr(form)) {
    if (budget-- == 0 || depth == maxFormDepth) return true;
    const Cell head = car(form);
    if (isSymbol(head)) {
      const Cell value = symbolValue(head);
      if (isFsubr(value) && nativeIndex(value) == specialNative[static_cast<unsigned>(Special::Loop)]) return true;
    } else if (isCons(head) && holdsLoop(head, depth + 1, budget)) {
      return true;
    }
  }
  return false;
}
// The entry of `lambda` in this era, made anew when another lambda's (or an
// earlier era's) stood in its place.
Sighting& currentSighting(Cell lambda) {
  const std::uint32_t key = cellOffset(lambda);
  Sighting& seen = sightingOf(key);
  if (seen.lambda != key || seen.era != sightingEra) {
    unsigned budget = maxNodes;
    const bool firstCall = prepareOnFirstCall || holdsLoop(cdr(lambda), 0, budget);
    seen = {key, sightingEra, 0, firstCall ? 1u : 2u};
  }
  return seen;
}
// A code change retired the prepared form of `lambda`.
void noteRetired(Cell lambda) {
  Sighting& seen = currentSighting(lambda);
  seen.calls = 0;
  seen.callsToPrepare = std::min(std::max(seen.callsToPrepare, 1u) * 2, mostCallsToPrepare);
}

constexpr std::uint32_t markPageWords = (1u << markPageBits) / 64;
void markCell(Cell c) {
  const std::uint32_t bit = cellOffset(c) >> 1;
  const std::uint32_t page = bit >> markPageBits;
  if (page >= preparedCellPages.size()) preparedCellPages.resize(page + 1);
  std::unique_ptr<std::uint64_t[]>& words = preparedCellPages[page];
  if (words == nullptr) words = std::make_unique<std::uint64_t[]>(markPageWords);  // zeroed
  const std::uint32_t inPage = bit & ((1u << markPageBits) - 1);
  words[inPage >> 6] |= std::uint64_t{1} << (inPage & 63);
}
void unmarkCell(Cell c) {
  const std::uint32_t bit = cellOffset(c) >> 1;
  const std::uint32_t inPage = bit & ((1u << markPageBits) - 1);
  preparedCellPages[bit >> markPageBits][inPage >> 6] &= ~(std::uint64_t{1} << (inPage & 63));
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

  // `bytes` of the lambda's blocks, aligned for a Node. A block takes what
  // the lambda has so far, at least 2 KiB: a few blocks a lambda.
  void* allocate(std::size_t bytes) {
    bytes = (bytes + alignof(Node) - 1) & ~(alignof(Node) - 1);
    if (bytes > code.blockLeft) {
      const std::size_t size = std::max({bytes, std::size_t{2048}, code.blockBytes});
      code.blocks.emplace_back(new std::byte[size]);
      code.blockBytes += size;
      code.blockNext = code.blocks.back().get();
      code.blockLeft = size;
    }
    void* p = code.blockNext;
    code.blockNext += bytes;
    code.blockLeft -= bytes;
    return p;
  }

  Node* nodes(unsigned n) {
    static_assert(std::is_trivially_destructible_v<Node>);
    code.nodeTotal += n;
    if (code.nodeTotal > maxNodes) failed = true;
    Node* ns = static_cast<Node*>(allocate(sizeof(Node) * (n == 0 ? 1 : n)));
    for (unsigned i = 0; i < n; ++i) new (ns + i) Node();
    code.nodeArrays.emplace_back(ns, n);
    return ns;
  }
  Cell* cells(const std::vector<Cell>& list) {
    code.marked.insert(code.marked.end(), list.begin(), list.end());
    return refs(list);
  }

  // References kept current across collections, not marked (symbols).
  Cell* refs(const std::vector<Cell>& list) {
    Cell* out = static_cast<Cell*>(allocate(sizeof(Cell) * (list.empty() ? 1 : list.size())));
    code.cellArrays.emplace_back(out, static_cast<unsigned>(list.size()));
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
    for (unsigned s = 1; s < static_cast<unsigned>(Special::Count); ++s) {
      if (specialNative[s] == 0 || specialNative[s] != index) continue;
      const SpecialShape& shape = specialShape[s];
      if (!proper || list.size() < shape.least || list.size() > shape.most) return Special::None;
      return formsFit(shape.forms, args, list) ? static_cast<Special>(s) : Special::None;
    }
    return Special::None;
  }

  // Whether the argument list `args` (its elements `list`) is what the
  // Forms column asks for.
  bool formsFit(Forms forms, Cell args, const std::vector<Cell>& list) {
    switch (forms) {
      case Forms::Any: return true;
      case Forms::Bindings: {
        // A proper binding list of well-formed bindings (and a proper body);
        // anything else is the Fsubr's, with its errors.
        std::vector<Cell> bindings;
        if (!listCells(car(args), bindings)) return false;
        for (Cell b : bindings) {
          if (!isCons(car(b)) || !isSymbol(car(car(b)))) return false;
        }
        return true;
      }
      case Forms::Clauses: {
        std::vector<Cell> clause;
        for (Cell c : list) {
          if (!isCons(car(c)) || !listCells(car(c), clause)) return false;
        }
        return true;
      }
    }
    return false;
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
      if (inlineNative[op] != 0 && inlineNative[op] == index && opRows[op].arity == n.count) {
        n.inlineOp = static_cast<Inline>(op);
        n.subrIndex = index;
        n.builtin = value;
        // Three arguments are computed with the frame only.
        if (!canBeLeaf(n.inlineOp)) return;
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
      // An op that changes a pair runs after all of its call's steps: never
      // inside another op. Its first argument makes nothing, so that when
      // its test of the pair fails nothing has been made.
      if (changesCells(k.inlineOp) || (i == 0 && k.makesInside && changesCells(n.inlineOp))) return;
      if (k.makesInside && i != 0) {
        // The last argument may make a cell when every argument before it
        // is a constant or a variable, read again after the cell is made,
        // and its op makes the cell from arguments that make nothing, with
        // a fast path for any arguments (CONS): it is made after every step
        // of the tree, where the list evaluator makes it
        // (pureValueMakingLast).
        if (i + 1 != n.count || rowOf(k.inlineOp).makes != Makes::Cell || rowOf(k.inlineOp).args != Args::Any) return;
        for (unsigned j = 0; j < k.count; ++j) {
          if (k.kids[j].makesInside) return;
        }
        for (unsigned j = 0; j < i; ++j) {
          if (!n.kids[j].simple) return;
        }
      } else if (k.makesInside) {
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
    n.makesInside = makesCells(n.inlineOp) || (n.count > 0 && (n.kids[0].makesInside || n.kids[n.count - 1].makesInside));
    // An Integer op on the Integer its first argument makes (and on
    // constants and variables after it, as accepted above): (ABS (- A B)).
    // Both ops take Integers: a chain computes its values from its
    // arguments' values before it makes a cell (LENGTH makes an Integer
    // from a list).
    const auto ofIntegers = [](Inline op) { return makesInteger(op) && rowOf(op).args == Args::Integers; };
    n.intChain = ofIntegers(n.inlineOp) && n.count > 0 && n.kids[0].makesInside && ofIntegers(n.kids[0].inlineOp);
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
          c.op = Op::Clause;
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
        // Plain inits have their built-ins tested before the first binding
        // is made (nothing in them can rebind a symbol), so an SLET whose
        // earlier binding names a later leaf's function symbol is not plain.
        std::vector<Cell> names;
        n.plainInits = true;
        for (unsigned i = 0; i < n.initCount && !failed; ++i) {
          const Node& init = n.inits[i];
          // A leaf whose arguments are tested before its steps may not
          // apply even while its built-in is the one tested.
          if (!init.noInit && !init.simple && (!init.leaf || argsTestedFirst(init.inlineOp))) n.plainInits = false;
          if (n.special == Special::Slet && init.leaf &&
              std::find(names.begin(), names.end(), init.symbol) != names.end()) {
            n.plainInits = false;
          }
          names.push_back(car(car(bindings[i])));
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
          if (n.special == Special::If) n.evaluatesElse = n.count == 3 && ifEvaluatesElse(n.kids[2].form);
        }
        return;
    }
  }

  // A top-level form as the one body form of `code`, which holds the form
  // in the place of a lambda (the collector holds it while it runs, as the
  // list evaluator's frame of the form does).
  bool topLevelForm(Cell form) {
    code.lambda = form;
    code.bodyCount = 1;
    code.body = nodes(1);
    build(code.body[0], form);
    if (failed) return false;
    for (const auto& [ns, count] : code.nodeArrays) {
      for (unsigned i = 0; i < count; ++i) chooseRun(ns[i]);
    }
    return true;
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
    for (const auto& [ns, count] : code.nodeArrays) {
      for (unsigned i = 0; i < count; ++i) chooseRun(ns[i]);
    }
    chooseBodyRun(code);
    return true;
  }
};

// `f` for every reference of a prepared lambda but the lambda itself,
// `compared` for those its guards compare with a symbol's value (the
// built-in and the cached lambda).
template <typename F, typename G>
void forEachReference(PreparedLambda& code, F&& f, G&& compared) {
  for (Cell& c : code.formals) f(c);
  for (Cell& c : code.marked) f(c);
  for (const auto& [ns, count] : code.nodeArrays) {
    for (unsigned i = 0; i < count; ++i) {
      f(ns[i].form);
      f(ns[i].symbol);
      f(ns[i].argList);
      f(ns[i].datum);
      compared(ns[i].cachedLambda);
      compared(ns[i].builtin);
    }
  }
  for (const auto& [cs, count] : code.cellArrays) {
    for (unsigned i = 0; i < count; ++i) f(cs[i]);
  }
}

// The bits of the cells `code` was read from, set or cleared. Each costs
// in proportion to the code, not to the heap.
void markCells(const PreparedLambda& code) {
  for (Cell c : code.marked) {
    if (c != NIL) markCell(c);
  }
}
void unmarkCells(const PreparedLambda& code) {
  for (Cell c : code.marked) {
    if (c != NIL) unmarkCell(c);
  }
}

// Whether any cell `code` was read from is marked already (by other code:
// it is tested before its own are set).
bool anyMarked(const PreparedLambda& code) {
  for (Cell c : code.marked) {
    if (c == NIL) continue;
    const std::uint32_t bit = cellOffset(c) >> 1;
    const std::uint32_t page = bit >> markPageBits;
    if (page >= preparedCellPages.size() || preparedCellPages[page] == nullptr) continue;
    const std::uint32_t inPage = bit & ((1u << markPageBits) - 1);
    if (((preparedCellPages[page][inPage >> 6] >> (inPage & 63)) & 1u) != 0) return true;
  }
  return false;
}

// The native memory `code` takes, near enough for the budget.
std::size_t footprint(const PreparedLambda& code) {
  return sizeof(PreparedLambda) + code.blockBytes + (code.formals.size() + code.marked.size()) * sizeof(Cell) +
         (code.nodeArrays.size() + code.cellArrays.size()) * 16;
}

// Takes `code` out of the registry's count; the caller frees or keeps it.
void forget(const PreparedLambda& code) { preparedBytes -= code.bytes; }

// No node caches a lambda any longer (its prepared form may be freed).
void clearCaches(PreparedLambda& code) {
  for (const auto& [ns, count] : code.nodeArrays) {
    for (unsigned i = 0; i < count; ++i) {
      ns[i].cachedLambda = deadCell;
      ns[i].cachedCode = nullptr;
    }
  }
}

// A compared reference made current: a cell that died reads deadCell, which
// no symbol's value equals (NIL would match a symbol whose value is NIL).
Cell survivorOrDead(Cell c) {
  if (c == NIL || c == deadCell) return c;
  const Cell s = survivorOf(c);
  return s == NIL ? deadCell : s;
}

// The references of a prepared lambda that stays, made current after a
// collection (a cell that died reads NIL, or deadCell where a guard compares
// it: a node caching a dead lambda or built-in never matches again), and
// its cells marked. A running lambda's own lambda, parameter list and body
// were kept alive and brought up to date by visitRunningCode.
void keepCurrent(PreparedLambda& code) {
  forEachReference(
      code, [](Cell& c) { c = survivorOf(c); }, [](Cell& c) { c = survivorOrDead(c); });
  if (code.active == 0) {
    code.lambda = survivorOf(code.lambda);
    code.formalsList = survivorOf(code.formalsList);
    code.bodyList = survivorOf(code.bodyList);
  }
  markCells(code);
}

// The extra roots: the lambda, parameter list and body of every prepared
// lambda running now (valid or retired), as the list evaluator's
// application holds them.
void visitRunningCode(RootVisitor visit) {
  const auto each = [visit](PreparedLambda& code) {
    if (code.active != 0) {
      visit(&code.lambda);
      visit(&code.formalsList);
      visit(&code.bodyList);
    }
  };
  for (auto& entry : preparedByLambda) each(*entry.second);
  for (auto& code : retired) each(*code);
  // A running top-level form: the form, which the list evaluator's frame
  // holds from its first step to its last.
  for (PreparedLambda* code : runningForms) visit(&code->lambda);
}

// Frees the retired lambdas that have ended: the running ones read none of
// their references again.
void dropEndedRetired() {
  const auto ended = std::remove_if(retired.begin(), retired.end(), [](const auto& code) {
    if (code->active != 0) return false;
    forget(*code);
    return true;
  });
  retired.erase(ended, retired.end());
}

void afterCollection() {
  ++sightingEra;
  dropEndedRetired();
  // The bits of the old offsets, all of them before any of the new are set
  // (the two areas' offsets share one bitmap).
  for (auto& [key, code] : preparedByLambda) unmarkCells(*code);
  for (PreparedLambda* code : runningForms) {
    if (formIsCurrent(*code)) unmarkCells(*code);
  }
  std::unordered_map<std::uint32_t, std::unique_ptr<PreparedLambda>> survivors;
  for (auto& [key, code] : preparedByLambda) {
    // A running lambda was kept alive (and its reference made current).
    if (code->active == 0 && survivorOf(code->lambda) == NIL) {
      forget(*code);
      continue;
    }
    keepCurrent(*code);
    const std::uint32_t newKey = cellOffset(code->lambda);
    survivors.emplace(newKey, std::move(code));
  }
  preparedByLambda.swap(survivors);
  for (PreparedLambda* code : runningForms) {
    if (formIsCurrent(*code)) keepCurrent(*code);
  }
}

// Makes room for `bytes` more of prepared code: past the budget, every
// lambda that is not running is freed, and no node caches one any longer.
void makeRoomFor(std::size_t bytes) {
  if (preparedBytes + bytes <= preparedBudget()) return;
  dropEndedRetired();
  for (auto it = preparedByLambda.begin(); it != preparedByLambda.end();) {
    PreparedLambda& code = *it->second;
    unmarkCells(code);
    if (code.active == 0) {
      forget(code);
      it = preparedByLambda.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [key, code] : preparedByLambda) {
    clearCaches(*code);
    markCells(*code);
  }
  // The running forms' nodes cache none of the freed lambdas, and their
  // marks, which the others' may have shared, are set again.
  for (PreparedLambda* code : runningForms) {
    clearCaches(*code);
    if (formIsCurrent(*code)) markCells(*code);
  }
}

// The collector's hooks for prepared lambdas, registered with core (which
// never calls up otherwise).
void registerHooks() {
  afterCollectionHook = afterCollection;
  extraRootsHook = visitRunningCode;
  hookRegistered = true;
}

}  // namespace

namespace {
// Prepares `lambda` now and registers it (`seen`: its sighting); null when
// it cannot be prepared.
PreparedLambda* prepare(Cell lambda, Sighting& seen) {
  if (!hookRegistered) registerHooks();
  auto code = std::make_unique<PreparedLambda>();
  code->epoch = codeEpoch;
  Builder builder{*code};
  if (!builder.lambda(lambda)) {
    seen.callsToPrepare = 0;
    return nullptr;
  }
  code->bytes = footprint(*code);
  makeRoomFor(code->bytes);
  preparedBytes += code->bytes;
  if (!runningForms.empty() && anyMarked(*code)) formMarksShared = true;
  markCells(*code);
  PreparedLambda* made = code.get();
  preparedByLambda.emplace(cellOffset(lambda), std::move(code));
  return made;
}

void describe(const Node& n, std::string& out) {
  out += kindName(n.kind);
  if (n.inlineOp != Inline::None) {
    out += ':';
    out += opSymbol(n.inlineOp);
  }
  const bool let = n.special == Special::Let || n.special == Special::Slet;
  if (n.count == 0 && !(let && n.initCount != 0)) return;
  out += '(';
  if (let) {
    out += '[';
    for (unsigned i = 0; i < n.initCount; ++i) {
      if (i != 0) out += ' ';
      describe(n.inits[i], out);
    }
    out += ']';
    if (n.count != 0) out += ' ';
  }
  for (unsigned i = 0; i < n.count; ++i) {
    if (i != 0) out += ' ';
    describe(n.kids[i], out);
  }
  out += ')';
}
}  // namespace

namespace prepared {
PreparedLambda* lookup(Cell lambda) {
  const std::uint32_t key = cellOffset(lambda);
  if (auto it = preparedByLambda.find(key); it != preparedByLambda.end()) return it->second.get();
  Sighting& seen = currentSighting(lambda);
  if (seen.callsToPrepare == 0 || ++seen.calls < seen.callsToPrepare) return nullptr;
  return prepare(lambda, seen);
}
}  // namespace prepared

std::string preparedKinds(Cell lambda) {
  PreparedLambda* code = nullptr;
  if (auto it = preparedByLambda.find(cellOffset(lambda)); it != preparedByLambda.end()) {
    code = it->second.get();
  } else {
    code = prepare(lambda, currentSighting(lambda));
  }
  std::string out;
  if (code == nullptr) return out;
  for (unsigned i = 0; i < code->bodyCount; ++i) {
    if (i != 0) out += ' ';
    describe(code->body[i], out);
  }
  return out;
}

// Retires every prepared lambda; those not running are freed now, and the
// bits cleared are the retired code's own.
void invalidatePreparedCode() {
  ++codeEpoch;
  dropEndedRetired();
  for (auto& [key, code] : preparedByLambda) {
    unmarkCells(*code);
    noteRetired(code->lambda);
    if (code->active != 0) {
      retired.push_back(std::move(code));
    } else {
      forget(*code);
    }
  }
  preparedByLambda.clear();
  for (PreparedLambda* code : runningForms) {
    if (code->epoch == codeEpoch - 1) unmarkCells(*code);
  }
  formMarksShared = false;
}

PreparedLambda* preparedLambdaFor(Cell lambda) { return preparedLambdasEnabled ? lookup(lambda) : nullptr; }

void resetPreparedCode() {
  preparedByLambda.clear();
  retired.clear();
  preparedBytes = 0;
  sightings.fill({});
  ++sightingEra;
  preparedCellPages.clear();
  registerHooks();
  // The last native function registered for each Fsubr.
  for (unsigned s = 1; s < static_cast<unsigned>(Special::Count); ++s) {
    specialNative[s] = 0;
    for (std::uint32_t i = 1; i <= nativeFunctionCount; ++i) {
      if (nativeFunctions[i].fsubr == specialFsubr[s]) specialNative[s] = i;
    }
  }
  noteFsubrScan();
  for (unsigned op = 1; op < static_cast<unsigned>(Inline::Count); ++op) {
    const char* name = opRows[op].symbol;
    const Cell symbol = findSymbol(name, std::strlen(name));
    inlineNative[op] = symbol != NIL && isSubr(symbolValue(symbol)) ? nativeIndex(symbolValue(symbol)) : 0;
  }
}

// ---------------------------------------------------------------------------
// Top-level forms
namespace {
// The cells a top-level form's scan looks at, at most: a form larger than
// that is left to the list evaluator, and LOAD of a file of small forms
// pays little for the scan.
constexpr unsigned topLevelScanCells = 256;

// What the scan does at a call of each Fsubr, by its native index (made at
// start-up): LOOP, UNTIL and WHILE loop; the arguments of the other special
// forms are looked at; QUOTE's and any other Fsubr's are not.
enum class FsubrScan : std::uint8_t { Stop, Descend, Loops };
std::vector<FsubrScan> fsubrScan;

// True when evaluating `form` (a cons) would run a LOOP, UNTIL or WHILE as
// a node, at its top or in the argument forms of the special forms and
// calls inside it, as the symbols' values are now. QUOTE's datum and the
// arguments of the other Fsubrs (their own business: PRINT's, ERRORSET's)
// are not looked at, nor a function position that is not a symbol. False
// once `budget` cells have been looked at.
bool formLoops(Cell form, unsigned depth, unsigned& budget) {
  const Cell head = car(form);
  if (isSymbol(head)) {
    const Cell value = symbolValue(head);
    if (isFsubr(value)) {
      const std::uint32_t index = nativeIndex(value);
      const FsubrScan scan = index < fsubrScan.size() ? fsubrScan[index] : FsubrScan::Stop;
      if (scan != FsubrScan::Descend) return scan == FsubrScan::Loops;
    }
  }
  if (depth == maxFormDepth) return false;
  for (Cell rest = cdr(form); isCons(rest); rest = cdr(rest)) {
    if (budget == 0) return false;
    --budget;
    const Cell arg = car(rest);
    if (isCons(arg) && formLoops(arg, depth + 1, budget)) return true;
  }
  return false;
}

// A top-level form running: counted active and on runningForms from its
// first step to its end, then its marks cleared and its memory given back.
struct RunningForm {
  PreparedLambda& code;
  explicit RunningForm(PreparedLambda& c) : code(c) {
    ++code.active;
    runningForms.push_back(&code);
  }
  ~RunningForm() {
    --code.active;
    runningForms.pop_back();
    forget(code);
    if (formIsCurrent(code)) {
      unmarkCells(code);
      if (formMarksShared) {
        // Its cells were marked by other code too: theirs set again (the
        // pages exist, so this allocates nothing).
        for (auto& [key, other] : preparedByLambda) markCells(*other);
        for (PreparedLambda* other : runningForms) {
          if (formIsCurrent(*other)) markCells(*other);
        }
      }
    }
    if (runningForms.empty()) formMarksShared = false;
  }
  RunningForm(const RunningForm&) = delete;
  RunningForm& operator=(const RunningForm&) = delete;
};

[[gnu::noinline]] Cell evalPreparedForm(Cell form) {
  auto code = std::make_unique<PreparedLambda>();
  code->epoch = codeEpoch;
  Builder builder{*code};
  if (!builder.topLevelForm(form)) return evalForm(form);
  code->bytes = footprint(*code);
  makeRoomFor(code->bytes);
  preparedBytes += code->bytes;
  if (anyMarked(*code)) formMarksShared = true;
  markCells(*code);
  RunningForm running(*code);
  Node* node = code->body;
  return node->run(node, code->epoch);
}
}  // namespace

std::string preparedFormKinds(Cell form) {
  unsigned budget = topLevelScanCells;
  if (!isCons(form) || !formLoops(form, 0, budget)) return "";
  PreparedLambda code;
  code.epoch = codeEpoch;
  Builder builder{code};
  std::string out;
  if (builder.topLevelForm(form)) describe(*code.body, out);
  return out;
}

void noteFsubrScan() {
  fsubrScan.assign(nativeFunctionCount + 1, FsubrScan::Stop);
  for (unsigned s = 1; s < static_cast<unsigned>(Special::Count); ++s) {
    const bool loops = s == static_cast<unsigned>(Special::Loop) || s == static_cast<unsigned>(Special::Until) ||
                       s == static_cast<unsigned>(Special::While);
    if (specialNative[s] != 0 && s != static_cast<unsigned>(Special::Quote)) {
      fsubrScan[specialNative[s]] = loops ? FsubrScan::Loops : FsubrScan::Descend;
    }
  }
}

Cell evalTopLevelForm(Cell form) {
  if (preparedLambdasEnabled && isCons(form)) {
    unsigned budget = topLevelScanCells;
    if (formLoops(form, 0, budget)) return evalPreparedForm(form);
  }
  return evalForm(form);
}
#else
#include "eval/eval.h"

void resetPreparedCode() {}
Cell evalTopLevelForm(Cell form) { return evalForm(form); }
#endif
