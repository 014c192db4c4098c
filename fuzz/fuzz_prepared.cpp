// Fuzz target: random lambda bodies run as prepared code and by the list
// evaluator, the two dialogues compared byte for byte.
//
// The fuzzer's bytes choose, one decision per byte, the areas' sizes (small
// heaps and Lisp stacks, so that exhaustion strikes inside prepared code)
// and a program: lambdas F, G and H whose bodies are made from a grammar
// that has a production for every kind of prepared node (nodes.h) and for
// the shapes they are chosen by: leaves and pure trees of every op computed
// in place, NOT of a leaf, IF and UNTIL with tests computed in place, COND
// of type predicates and of comparisons, AND and OR of pure forms, LET with
// bindings without inits, calls whose argument list is not proper,
// applications of lambda expressions, Subrs with other counts, lambdas. Between the calls, and inside the bodies while
// they run, the program rebinds the built-ins the bodies use (SETQ and SET of
// CAR, +, IF, COND..., a formal or a LET binding named CAR or +), alters the
// running bodies (RPLACA and RPLACD of their lists, a new lambda in F, PUT
// and REMPROP), grows a list until the heap may run out, and collects.
// Each program runs twice, each time in a fresh
// interpreter: with prepared lambdas (prepared on their first call in this
// build) and with the list evaluator alone. The dialogues (values, error
// reports and backtraces, each error's culprit line, everything printed),
// and after each top-level expression the steps taken, the collections
// made and the bytes of heap in use, and the way the run ended (a fatal
// error -3 or -4 with the step it came at and the heap in use there, the
// step budget spent) must be the same.
//
// QUORVIN_PREPARED_PROGRAM set: each input's program is written to standard
// error (to turn a finding into a transcript case), and with
// QUORVIN_PREPARED_DIALOGUE set its dialogue. QUORVIN_PREPARED_TEXT="HEAP
// STACK": each input is a program's text, run in areas of those sizes (to
// make a finding smaller by hand). QUORVIN_PREPARED_KINDS set: each input
// is also run a third time, asking preparedKinds of F, G and H after every
// top-level expression; at the end the target writes which kinds of node
// were chosen over all inputs, and exits with status 1 when one never was
// (CI replays the seeds of fuzz/prepared so); set to "each", it also
// writes the kinds of each input.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "eval/compile.h"
#include "eval/eval.h"
#include "eval/nodes.h"
#include "eval/step_budget.h"
#include "harness.h"

namespace {
#ifdef QUORVIN_GC_STRESS
constexpr long stepBudget = 3000;
#else
constexpr long stepBudget = 40000;
#endif
constexpr std::size_t outputLimit = 1u << 16;
constexpr std::size_t maxProgramBytes = 5000;
constexpr int maxDepth = 4;

// ---------------------------------------------------------------------------
// The program

// The built-ins a program rebinds, each saved first in %NAME so that it can
// be given back.
constexpr const char* rebound[] = {"CAR", "CDR", "+", "-", "<", "=", "EQ", "NOT", "CONS", "GET",
                                   "IF", "COND", "AND", "OR", "SETQ", "PROGN", "LET", "LIST", "UNTIL", "LOOP"};
// What they are rebound to: another built-in of the same or another kind, a
// lambda, a number, NIL.
constexpr const char* replacements[] = {
    "CDR", "CAR", "-", "+", ">", "EQ", "=", "NULL", "LIST", "PLIST", "PROGN", "AND", "OR", "LIST",
    "'(LAMBDA (A B) (LIST A B))", "'(LAMBDA (A) A)", "'(LAMBDA A A)", "NIL", "7", "QUOTE", "ATOM", "REM", "CADR",
};
constexpr const char* numbers[] = {"0", "1", "-1", "2", "3", "7", "2147483647", "-2147483648", "1.5", "-0.0", "100"};
constexpr const char* data[] = {"'A", "'B", "'(1 2)", "'(A . B)", "'((1 2) 3)", "\"s\"", "NIL", "T", "'(X P 5)", "L"};
constexpr const char* variables[] = {"A", "B", "C", "X", "Y", "L", "N"};
constexpr const char* lambdas[] = {"F", "G", "H"};
// The formals of each lambda: F two, G one, H none.
constexpr unsigned formalCounts[] = {2, 1, 0};
constexpr const char* formalNames[] = {"A", "B", "C", "CAR", "+", "X"};
// Ops computed in place by their arity (ops.def), and predicates of types.
constexpr const char* unaryOps[] = {"ZEROP", "ONEP", "MINUSP", "NOT", "NULL", "ATOM", "CAR", "CDR", "CAAR",
                                    "CADR", "CDAR", "CDDR", "NUMBERP", "SYMBOLP", "ABS"};
constexpr const char* binaryOps[] = {"+", "-", "*", "REM", "<", ">", "<=", ">=", "=", "<>",
                                     "EQ", "CONS", "EQL", "EQUAL", "GET"};
constexpr const char* testOps[] = {"<", ">", "=", "EQ"};
constexpr const char* typeTests[] = {"ATOM", "NUMBERP", "SYMBOLP", "NOT", "NULL"};
// Built-ins that are Subrs but not computed in place (or not with that count).
constexpr const char* otherSubrs[] = {"LENGTH", "PRINC", "PRINT", "MEMBER", "ASSOC", "LIST", "PLIST", "EVAL",
                                      "STRING", "FLOAT", "BNOT"};

class ProgramWriter {
 public:
  explicit ProgramWriter(Choices& choices) : c_(choices) {}

  std::string program() {
    std::string text = "(BACKTRACE " + std::string(oneOf(c_, backtraces)) + ")\n";
    for (const char* name : rebound) text += std::string("(SETQ %") + name + " " + name + ")\n";
    text += "(SETQ N 0)\n(SETQ X 5)\n(SETQ Y 'A)\n(SETQ C '(1 2))\n(SETQ L '(1 2 3))\n(PUT 'A 'P 1)\n";
    for (unsigned i = 0; i < 3; ++i) text += std::string("(SETQ ") + lambdas[i] + " '" + lambda(i, 0) + ")\n";
    while (!c_.exhausted() && text.size() < maxProgramBytes) text += statement() + "\n";
    return text;
  }

 private:
  static constexpr const char* backtraces[] = {"0", "3", "40"};

  // The names in scope: the formals of the lambda being written, then the
  // globals.
  std::string variable() {
    if (formals_ > 0 && c_.pick(3) != 0) return formalName(c_.pick(formals_));
    return oneOf(c_, variables);
  }
  std::string formalName(unsigned i) const { return formalNames_[i]; }

  std::string constant() {
    switch (c_.pick(3)) {
      case 0: return oneOf(c_, numbers);
      case 1: return oneOf(c_, data);
      default: return "'" + datum();
    }
  }
  std::string datum() {
    switch (c_.pick(6)) {
      case 0: return "A";
      case 1: return "(1 2)";
      case 2: return "(A . B)";
      case 3: return "5";
      case 4: return "NIL";
      default: return "((A 1) (B 2))";
    }
  }
  // A constant or a variable.
  std::string simple() { return c_.pick(3) == 0 ? constant() : variable(); }

  // A leaf or a pure tree of ops computed in place, of depth at most `d`.
  std::string tree(int d) {
    const auto kid = [&] { return d > 0 && c_.pick(3) == 0 ? tree(d - 1) : c_.pick(5) == 0 ? "'" + datum() : simple(); };
    switch (c_.pick(4)) {
      case 0: return std::string("(") + oneOf(c_, unaryOps) + " " + kid() + ")";
      case 1: return "(+ " + kid() + " " + kid() + " " + kid() + ")";
      default: return std::string("(") + oneOf(c_, binaryOps) + " " + kid() + " " + kid() + ")";
    }
  }

  // A test: computed in place, NOT of a leaf, or any form.
  std::string test(int depth) {
    switch (c_.pick(5)) {
      case 0: return std::string("(") + oneOf(c_, testOps) + " " + simple() + " " + simple() + ")";
      case 1: return std::string("(") + oneOf(c_, testOps) + " " + tree(1) + " " + simple() + ")";
      case 2: return std::string("(NOT (") + oneOf(c_, testOps) + " " + simple() + " " + simple() + "))";
      case 3: return tree(1);
      default: return form(depth + 1);
    }
  }

  // A guard that ends a loop or a recursion after a few rounds.
  std::string counter() { return "(> (SETQ N (+ N 1)) " + std::to_string(3 + c_.pick(30)) + ")"; }

  // Where an alteration of the running code strikes: the lists of the
  // lambdas' bodies and of their first forms.
  std::string place() {
    static constexpr const char* places[] = {"(CDDR @)", "(CAR (CDDR @))", "(CDR (CAR (CDDR @)))",
                                             "(CDDR (CAR (CDDR @)))", "(CADR (CAR (CDDR @)))", "(CDR (CDDR @))",
                                             "(CADR @)", "(CDR (CADR (CAR (CDDR @))))"};
    std::string p = oneOf(c_, places);
    p.replace(p.find('@'), 1, oneOf(c_, lambdas));
    return p;
  }

  // An alteration of the code or of the built-ins, in a body or at the top.
  std::string alteration(int depth) {
    switch (c_.pick(10)) {
      case 0:
      case 1: return "(RPLACA " + place() + " " + (depth < maxDepth ? "'" + form(depth + 1) : constant()) + ")";
      case 2: return "(RPLACD " + place() + " " + (c_.pick(2) == 0 ? std::string("NIL") : "'(" + simple() + ")") + ")";
      case 3: return std::string("(SETQ ") + oneOf(c_, rebound) + " " + oneOf(c_, replacements) + ")";
      case 4: return std::string("(SET '") + oneOf(c_, rebound) + " " + oneOf(c_, replacements) + ")";
      case 5: {
        const char* name = oneOf(c_, rebound);
        return std::string("(SETQ ") + name + " %" + name + ")";
      }
      case 6: return "(PUT '" + std::string(c_.pick(2) == 0 ? "A" : "Y") + " 'P " + simple() + ")";
      case 7: return "(REMPROP 'A 'P)";
      case 8: {
        const unsigned which = c_.pick(3);
        const unsigned saved = formals_;
        const char* savedNames[3] = {formalNames_[0], formalNames_[1], formalNames_[2]};
        const std::string text = std::string("(SETQ ") + lambdas[which] + " '" + lambda(which, depth + 1) + ")";
        formals_ = saved;
        std::copy(std::begin(savedNames), std::end(savedNames), formalNames_);
        return text;
      }
      default: return "(COLLECT)";
    }
  }

  std::string call(int depth) {
    const unsigned which = c_.pick(3);
    std::string text = std::string("(") + lambdas[which];
    for (unsigned i = 0; i < formalCounts[which]; ++i) text += " " + form(depth + 1);
    if (c_.pick(8) == 0) text += " " + simple();  // a count the lambda does not take
    return text + ")";
  }

  std::string forms(int depth, unsigned least, unsigned most) {
    std::string text;
    for (unsigned n = least + c_.pick(most - least + 1); n > 0; --n) text += " " + form(depth + 1);
    return text;
  }

  std::string bindings(int depth) {
    static constexpr const char* names[] = {"A", "B", "V", "W", "CAR", "+", "N", "X"};
    std::string text = "(";
    for (unsigned n = 1 + c_.pick(3); n > 0; --n) {
      const char* name = oneOf(c_, names);
      switch (c_.pick(4)) {
        case 0: text += std::string("(") + name + ")"; break;
        case 1: text += std::string("(") + name + " " + simple() + ")"; break;
        case 2: text += std::string("(") + name + " " + tree(1) + ")"; break;
        default: text += std::string("(") + name + " " + form(depth + 1) + ")"; break;
      }
    }
    return text + ")";
  }

  // Any form of a body.
  std::string form(int depth) {
    if (depth >= maxDepth) return c_.pick(3) == 0 ? tree(0) : simple();
    const auto f = [&] { return form(depth + 1); };
    switch (c_.pick(37)) {
      case 0: return simple();
      case 1: return constant();
      case 2:
      case 3: return tree(2);
      case 4: return "(IF " + test(depth) + " " + f() + (c_.pick(3) != 0 ? " " + f() : std::string()) + ")";
      case 5: {  // COND of type predicates of one variable
        const std::string v = variable();
        std::string text = "(COND";
        for (unsigned n = 2 + c_.pick(3); n > 0; --n) {
          text += std::string(" ((") + oneOf(c_, typeTests) + " " + v + ") " + f() + ")";
        }
        if (c_.pick(2) == 0) text += " (T " + f() + ")";
        return text + ")";
      }
      case 6: {
        std::string text = "(COND";
        for (unsigned n = 1 + c_.pick(3); n > 0; --n) text += " (" + test(depth) + forms(depth, 0, 2) + ")";
        return text + ")";
      }
      case 7: return "(SETQ " + variable() + " " + f() + ")";
      case 8: return "(PROGN" + forms(depth, 0, 3) + ")";
      case 9: return "(AND " + tree(1) + " " + simple() + " " + tree(1) + ")";
      case 10: return "(AND" + forms(depth, 0, 3) + ")";
      case 11: return "(OR " + simple() + " " + tree(1) + ")";
      case 12: return "(OR" + forms(depth, 0, 3) + ")";
      case 13: return "(LOOP" + forms(depth, 0, 1) + " (UNTIL " + counter() + forms(depth, 0, 1) + ")" + forms(depth, 0, 1) + ")";
      case 14: return "(LOOP (SETQ N (+ N 1)) (UNTIL (> N " + std::to_string(c_.pick(40)) + ")" + forms(depth, 0, 1) + ")" +
                      forms(depth, 0, 2) + ")";
      case 15: return "(LOOP (SETQ N (+ N 1)) (WHILE (< N " + std::to_string(c_.pick(40)) + ")" + forms(depth, 0, 1) + ")" +
                      forms(depth, 0, 2) + ")";
      case 16: return "(UNTIL " + test(depth) + forms(depth, 0, 2) + ")";
      case 17: return "(WHILE " + test(depth) + forms(depth, 0, 2) + ")";
      case 18: return "(LET " + bindings(depth) + forms(depth, 0, 2) + ")";
      case 19: return "(SLET " + bindings(depth) + forms(depth, 0, 2) + ")";
      case 20: return "(LIST" + forms(depth, 0, 3) + ")";
      case 21: return std::string("(NOT (") + oneOf(c_, testOps) + " " + simple() + " " + simple() + "))";
      case 22: return std::string("(") + oneOf(c_, binaryOps) + " " + f() + " " + simple() + ")";
      case 23: return std::string("(") + oneOf(c_, unaryOps) + " " + f() + ")";
      case 24: return "(+ " + f() + " " + f() + " " + simple() + ")";
      case 25: return std::string("(") + oneOf(c_, otherSubrs) + forms(depth, 1, 2) + ")";
      case 26:
      case 27: return "(IF " + counter() + " " + simple() + " " + call(depth) + ")";
      case 28: return call(depth);
      case 29: return "((LAMBDA (A) " + f() + ") " + f() + ")";
      case 30: {  // an argument list that is not proper
        static constexpr const char* heads[] = {"CAR", "+", "F", "LIST", "IF"};
        return std::string("(") + oneOf(c_, heads) + " " + simple() + " . " + simple() + ")";
      }
      case 31: return "(IF " + f() + ")";  // IF with one form: an ordinary call
      case 32:
      case 33: return alteration(depth);
      case 34: return "(ERRORSET " + f() + ")";
      case 35: {  // data that grows until the heap runs out, or not
        const std::string rounds = std::to_string(20 * (1 + c_.pick(20)));
        return "(SLET ((I 0)) (LOOP (SETQ L (CONS " + f() + " L)) (UNTIL (> (SETQ I (+ I 1)) " + rounds + ") I)))";
      }
      default: return "(PRINC " + f() + ")";
    }
  }

  // Lambda `which` (F, G or H) with a new body.
  std::string lambda(unsigned which, int depth) {
    std::string formals = "(";
    formals_ = formalCounts[which];
    for (unsigned i = 0; i < formals_; ++i) {
      // Mostly A, B; sometimes a built-in's name, bound by the call.
      formalNames_[i] = formalNames[c_.pick(8) < 6 ? i : c_.pick(std::size(formalNames))];
      if (i == 1 && std::strcmp(formalNames_[1], formalNames_[0]) == 0) {
        formalNames_[1] = std::strcmp(formalNames_[0], "B") == 0 ? "C" : "B";
      }
      if (i != 0) formals += " ";
      formals += formalNames_[i];
    }
    formals += ")";
    std::string body;
    for (unsigned n = 1 + c_.pick(3); n > 0; --n) body += " " + form(depth);
    formals_ = 0;
    return "(LAMBDA " + formals + body + ")";
  }

  std::string argument() { return c_.pick(3) == 0 ? std::string(oneOf(c_, data)) : std::string(oneOf(c_, numbers)); }

  std::string statement() {
    switch (c_.pick(12)) {
      case 0:
      case 1:
      case 2: {
        const unsigned which = c_.pick(3);
        std::string text = std::string("(") + lambdas[which];
        for (unsigned i = 0; i < formalCounts[which]; ++i) text += " " + argument();
        return text + ")";
      }
      case 3: return "(ERRORSET (F " + argument() + " " + argument() + "))";
      case 4:
      case 5: return alteration(0);
      case 6: return "(SETQ N 0)";
      case 7: return "(LOOP (UNTIL " + counter() + " N) (G " + argument() + "))";
      case 8: return std::string("(SETQ ") + oneOf(c_, variables) + " " + argument() + ")";
      case 9: return "(PROGN (SETQ N 0) (H))";
      case 10: return "F";
      default: return form(1);
    }
  }

  Choices& c_;
  unsigned formals_ = 0;  // of the lambda being written
  const char* formalNames_[3] = {"A", "B", "C"};
};

// ---------------------------------------------------------------------------
// Running

std::string dialogue;

ssize_t captureWrite(void*, const char* text, std::size_t size) {
  dialogue.append(text, size);
  if (dialogue.size() > outputLimit) interruptFlag = 1;
  return static_cast<ssize_t>(size);
}

constexpr double deadlineSeconds = 2.0;
bool ranIntoDeadline = false;

std::size_t heapInUse() { return static_cast<std::size_t>(heapNext - heapBase); }

// After each top-level expression: what it cost, in the dialogue.
void noteCosts() {
  std::printf("[steps %ld, collections %llu, heap %zu]\n", stepBudget - evaluationStepsLeft.load(),
              static_cast<unsigned long long>(collectionCount), heapInUse());
}
// The culprit line of an error, read before the report pops the frames.
void noteCulprit(std::int32_t code) {
  const std::string culprit = describeCulprit(code);
  if (!culprit.empty()) std::printf("[culprit: %s]", culprit.c_str());
}

// The kinds of node chosen for the lambdas: of this input, and of every
// input so far.
std::set<std::string> inputKinds;
std::set<std::string> kindsSeen;
const char* const lambdaNames[] = {"F", "G", "H"};
void noteKinds() {
  for (const char* name : lambdaNames) {
    const Cell symbol = findSymbol(name, 1);
    if (symbol == NIL) continue;
    const Cell value = symbolValue(symbol);
    if (!isCons(value) || car(value) != symLambda) continue;
    const std::string kinds = preparedKinds(value);
    std::string word;
    for (char ch : kinds + " ") {
      if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) {
        word += ch;
      } else {
        if (!word.empty()) inputKinds.insert(word);
        word.clear();
        // The op after a colon is no kind: skip it.
        if (ch == ':') word = ":";
      }
    }
  }
}
const char* const allKinds[] = {
#define QUORVIN_KIND_TEXT(name) #name,
    QUORVIN_NODE_KINDS(QUORVIN_KIND_TEXT)
#undef QUORVIN_KIND_TEXT
};
void reportKinds() {
  std::string missing;
  unsigned reached = 0;
  for (const char* kind : allKinds) {
    if (kindsSeen.count(kind) != 0) {
      ++reached;
    } else {
      missing += std::string(" ") + kind;
    }
  }
  std::fprintf(stderr, "kinds of node reached: %u of %zu%s%s\n", reached, std::size(allKinds),
               missing.empty() ? "" : "; never:", missing.c_str());
  std::fflush(stderr);
  if (!missing.empty()) std::_Exit(1);
}

enum class Mode { List, Prepared, Kinds };

std::string run(const std::string& program, const AreaSizes& areas, Mode mode) {
  const auto start = std::chrono::steady_clock::now();
  startInterpreter(areas, stepBudget, outputLimit, deadlineSeconds);
  preparedLambdasEnabled = mode != Mode::List;
  dialogue.clear();
  std::FILE* const savedStdout = stdout;
  cookie_io_functions_t sink{};
  sink.write = captureWrite;
  std::FILE* capture = fopencookie(nullptr, "w", sink);
  if (capture == nullptr) std::abort();
  stdout = capture;
  std::string ending;
  {
    InputStream input(reinterpret_cast<const std::uint8_t*>(program.data()), program.size());
    TopLevelHooks hooks;
    hooks.beforeReport = noteCulprit;
    hooks.afterEach = mode == Mode::Kinds ? noteKinds : noteCosts;
    ending = evaluateAtTopLevel(input, hooks);
  }
  // Where the heap or the stack ran out: at the same step (an interrupt
  // pressed there is taken by one and not the other otherwise), and the
  // same cells made and kept.
  if (ending.rfind("fatal error", 0) == 0) {
    ending += ", step " + std::to_string(stepBudget - evaluationStepsLeft.load());
    if (ending.rfind("fatal error -3", 0) == 0) ending += ", heap " + std::to_string(heapInUse());
  }
  std::fflush(capture);
  stdout = savedStdout;
  std::fclose(capture);
  stopInterpreter();
  preparedLambdasEnabled = true;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (took.count() >= deadlineSeconds * 0.9) ranIntoDeadline = true;
  return dialogue + "\n[" + ending + "]";
}

bool kindsMode = false;
bool kindsOfEach = false;
bool printProgram = false;
bool printDialogue = false;
// Set: inputs are program texts, run in areas of these sizes.
const char* textAreas = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  prepareFuzzProcess();
  const char* kinds = std::getenv("QUORVIN_PREPARED_KINDS");
  kindsMode = kinds != nullptr;
  kindsOfEach = kindsMode && std::strcmp(kinds, "each") == 0;
  printProgram = std::getenv("QUORVIN_PREPARED_PROGRAM") != nullptr;
  printDialogue = std::getenv("QUORVIN_PREPARED_DIALOGUE") != nullptr;
  textAreas = std::getenv("QUORVIN_PREPARED_TEXT");
  if (kindsMode) std::atexit(reportKinds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Choices choices(data, size);
  // The program's own definitions take about 4 KiB of heap.
  static constexpr std::size_t heaps[] = {5120, 5632, 6144, 7168, 8192, 12288, 32768, 65536};
  static constexpr std::size_t stacks[] = {1024, 1280, 1536, 2048, 3072, 4096, 8192, 16384};
  AreaSizes areas{heaps[choices.pick(std::size(heaps))], stacks[choices.pick(std::size(stacks))], 2048};
  std::string program;
  if (textAreas != nullptr) {
    char* end = nullptr;
    areas.heap = std::strtoul(textAreas, &end, 10);
    areas.stack = std::strtoul(end, nullptr, 10);
    program.assign(reinterpret_cast<const char*>(data), size);
  } else {
    program = ProgramWriter(choices).program();
  }
  if (printProgram) {
    std::fprintf(stderr, "-h%zu -s%zu -S%zu\n%s", areas.heap, areas.stack, areas.strings, program.c_str());
  }
  ranIntoDeadline = false;
  const std::string plain = run(program, areas, Mode::List);
  const std::string prepared = run(program, areas, Mode::Prepared);
  if (plain != prepared && !ranIntoDeadline) {
    std::size_t at = 0;
    while (at < plain.size() && at < prepared.size() && plain[at] == prepared[at]) ++at;
    const std::size_t from = at > 300 ? at - 300 : 0;
    targetInvariantFailed("the dialogues of the list evaluator and of prepared lambdas differ",
                          "-h" + std::to_string(areas.heap) + " -s" + std::to_string(areas.stack) + ", from byte " +
                              std::to_string(from) + ", list evaluator:\n" + plain.substr(from, 800) +
                              "\n--- prepared lambdas:\n" + prepared.substr(from, 800));
  }
  if (printDialogue) std::fprintf(stderr, "%s\n", prepared.c_str());
  if (kindsMode) {
    inputKinds.clear();
    run(program, areas, Mode::Kinds);
    std::string list;
    for (const char* kind : allKinds) {
      if (inputKinds.count(kind) == 0) continue;
      kindsSeen.insert(kind);
      list += std::string(" ") + kind;
    }
    if (kindsOfEach) std::fprintf(stderr, "kinds:%s\n", list.c_str());
  }
  return 0;
}
