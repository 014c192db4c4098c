// The nodes of prepared lambdas, shared by their preparation and registry
// (compile.cpp) and their running (nodes.cpp and its parts): the Node, its
// kinds, and the enums and tables made from the rows of ops.def and
// special_forms.def. Internal to the eval layer; PREPARED.md describes the
// design.
#pragma once

#ifdef QUORVIN_COMPILE
#include <cstdint>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/core.h"

struct PreparedLambda;

namespace prepared {
// What a form is, as read: a constant, a variable, a form whose function
// position is no symbol, a call of a symbol, or one clause of a COND.
enum class Op : std::uint8_t { Constant, Variable, Generic, Call, Clause };
// What a Call node was prepared as; it runs as that only while its
// function symbol holds the matching Fsubr (special_forms.def).
enum class Special : std::uint8_t {
  None,
#define QUORVIN_SPECIAL(name, fsubr, least, most, forms, walk) name,
#include "eval/special_forms.def"
#undef QUORVIN_SPECIAL
  Count
};
// The built-ins a Call node computes itself when its function symbol holds
// the matching Subr and the arguments are of the kinds the fast path takes
// (ops.def). Anything else (other kinds, overflow, a zero divisor) goes to
// the Subr itself, with its frame, so that errors and their messages are the
// Subr's own. The fast paths make the same cells the Subrs make: a fresh
// Integer for every number computed.
enum class Inline : std::uint8_t {
  None,
#define QUORVIN_OP(name, text, arity, args, makes, mask, inTests, guard, value) name,
#include "eval/ops.def"
#undef QUORVIN_OP
  Count
};
// The columns of ops.def.
enum class Args : std::uint8_t { Any, Integers, Pair, Symbols, Unmarked };
enum class Makes : std::uint8_t { None, Integer, Cell, Change };
enum class InTests : std::uint8_t { No, Yes, LeafOnly };
struct OpRow {
  const char* symbol;
  std::uint8_t arity;
  Args args;
  Makes makes;
  std::uint16_t typeMask;
  InTests inTests;
};
inline constexpr OpRow opRows[static_cast<unsigned>(Inline::Count)] = {
    {"", 0, Args::Any, Makes::None, 0, InTests::No},
#define QUORVIN_OP(name, text, arity, args, makes, mask, inTests, guard, value) \
  {text, arity, Args::args, Makes::makes, static_cast<std::uint16_t>(mask), InTests::inTests},
#include "eval/ops.def"
#undef QUORVIN_OP
};
constexpr const OpRow& rowOf(Inline op) { return opRows[static_cast<unsigned>(op)]; }
// The number of arguments the fast path of `op` takes.
constexpr unsigned arityOf(Inline op) { return rowOf(op).arity; }
// The Inline ops whose fast path makes an Integer from Integers, and those
// that make a cell.
constexpr bool makesInteger(Inline op) { return rowOf(op).makes == Makes::Integer; }
constexpr bool makesCells(Inline op) { return rowOf(op).makes != Makes::None; }
// The ops that change their first argument: they count as making a cell
// (makesCells), and are computed after all of their call's steps only.
constexpr bool changesCells(Inline op) { return rowOf(op).makes == Makes::Change; }
// The ops whose kinds of argument are tested before a leaf's or tree's
// steps are taken.
constexpr bool argsTestedFirst(Inline op) { return rowOf(op).args == Args::Unmarked; }
// Leaves and pure trees take at most two arguments (their values are held
// in two words).
constexpr bool canBeLeaf(Inline op) { return op != Inline::None && op != Inline::Count && arityOf(op) <= 2; }

// The kinds of node: each node is given one when its lambda is prepared,
// with the run function (and value functions) of that kind. The chooser
// (nodes.cpp) is an ordered list of the kinds with when each applies;
// PREPARED.md describes them.
#define QUORVIN_NODE_KINDS(X)                                                                          \
  X(Constant) X(Variable) X(Absent) X(Clause) X(Generic) X(Quote) X(IfInPlace) X(If) X(Cond) X(Setq) \
  X(Progn) X(And) X(Or) X(Loop) X(UntilInPlace) X(Until) X(While) X(Let) X(Slet) X(List) X(Leaf)     \
  X(PureTree) X(InFrame) X(Subr) X(Lambda) X(Call)
enum class Kind : std::uint8_t {
#define QUORVIN_KIND_NAME(name) name,
  QUORVIN_NODE_KINDS(QUORVIN_KIND_NAME)
#undef QUORVIN_KIND_NAME
};

// What a weakly held cell that a guard compares with a symbol's value
// (a node's built-in, its cached lambda) reads once the cell has died: no
// cell starts at an odd offset, so no value equals it.
inline constexpr Cell deadCell = cellAt(3);

struct Node;
// Evaluates a node's form, its step included (see Running).
using RunFn = Cell (*)(Node*, std::uint32_t epoch);
// A leaf's value, or noValue when its built-in does not apply. `parent`,
// when not null, is the special form whose only argument being evaluated
// the leaf is: its frame is written only if something can see it.
using LeafFn = Cell (*)(Node*, Node* parent);

struct Node {
  RunFn run = nullptr;      // null for constants and variables, evaluated in place
  LeafFn leafFn = nullptr;  // leaves and pure trees
  // Pure trees (leaves included): the value of the node as an inner node of
  // a pure tree, with no step and no frame, or noValue.
  Cell (*innerFn)(Node*) = nullptr;
  Op op = Op::Constant;
  Kind kind = Kind::Constant;  // chosen with its run function (nodes.cpp)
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
  Cell cachedLambda = deadCell;  // Call: the lambda last called here (weak), deadCell for none
  PreparedLambda* cachedCode = nullptr;
  Inline inlineOp = Inline::None;  // Call: computed here while the symbol holds subrIndex
  bool leaf = false;               // inlineOp with simple kids: runs without a frame
  // A pure tree: an inlineOp whose kids are simple or inner pure trees of
  // ops that make no cell, at most maxTreeDepth deep. It runs without
  // frames too; `treeSteps` is the number of its steps and `extent` the
  // most Lisp stack its frames would take.
  bool pureTree = false;
  bool makesInside = false;  // a pure tree that makes a cell (its op or its first argument's)
  // A pure tree whose Integer op takes the Integer its first argument's
  // Integer op makes, and so on down: as an inner node its values are all
  // computed first, and its cells made after, innermost first.
  bool intChain = false;
  std::uint8_t treeDepth = 0;
  std::uint32_t treeSteps = 0;
  std::uint32_t extent = 0;
  bool noInit = false;             // a LET binding without an init form: NIL, no step
  bool assignable = false;         // SETQ: its first argument is a symbol SETQ may assign
  bool evaluatesElse = false;      // IF: it has an else form, which ifEvaluatesElse evaluates
  std::uint8_t initCount = 0;      // LET, SLET: number of bindings
  std::uint32_t subrIndex = 0;
  std::uint32_t fsubrIndex = 0;    // special: the native index of its Fsubr
  Cell builtin = NIL;              // inline op or special: the Subr or Fsubr cell its symbol held (weak)
  Node* inits = nullptr;           // LET, SLET: the init form of each binding
  Cell* names = nullptr;           // LET, SLET: the name of each binding
  bool plainInits = false;         // LET, SLET: every init is absent, a constant, a variable or a leaf
  // A leaf of a type predicate (NOT, NULL, ATOM, NUMBERP, SYMBOLP): bit
  // typeBit(value) of its argument's value is its result; 0 otherwise.
  std::uint16_t typeMask = 0;
};
// The most levels of nested built-ins a pure tree has.
inline constexpr std::uint8_t maxTreeDepth = 4;

// The epoch of the prepared code: a change of a cell any prepared lambda was
// read from starts a new one (compile.cpp).
extern std::uint32_t codeEpoch;
// The prepared form of `lambda`, prepared now when it can be (compile.cpp).
[[gnu::noinline]] PreparedLambda* lookup(Cell lambda);
// Gives node `n` its kind and the run function of the kind (nodes.cpp).
void chooseRun(Node& n);
// The name of a kind, and the symbol an op is looked up by (nodes.cpp).
const char* kindName(Kind kind);
const char* opSymbol(Inline op);
// Gives `code` the runner of its body for its number of formals (nodes.cpp).
void chooseBodyRun(PreparedLambda& code);
}  // namespace prepared

struct PreparedLambda {
  std::uint32_t epoch = 0;
  int active = 0;    // activations running it
  // Binds the arguments in the current frame, runs the body, restores and
  // pops (chosen for the number of formals).
  Cell (*runBody)(PreparedLambda*) = nullptr;
  // The lambda, and the parameter list and body it was made from: held by
  // the collector while the lambda runs (extraRootsHook), weak otherwise.
  Cell lambda = NIL;
  Cell formalsList = NIL;
  Cell bodyList = NIL;
  std::vector<Cell> formals;
  unsigned formalCount = 0;
  prepared::Node* body = nullptr;
  Cell* bodyCells = nullptr;
  unsigned bodyCount = 0;
  // Its node arrays and cell arrays, laid out in a few blocks of memory it
  // owns (the nodes hold cells and pointers only: nothing to destroy).
  std::vector<std::unique_ptr<std::byte[]>> blocks;
  std::size_t blockBytes = 0;  // of all the blocks
  std::byte* blockNext = nullptr;
  std::size_t blockLeft = 0;
  std::vector<std::pair<prepared::Node*, unsigned>> nodeArrays;
  std::vector<std::pair<Cell*, unsigned>> cellArrays;
  std::vector<Cell> marked;  // every cons cell read
  std::size_t nodeTotal = 0;
  std::size_t bytes = 0;  // its native memory, as the registry's budget counts it
};
#endif
