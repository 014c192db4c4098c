// Fuzz target: programs that alter the forms and functions they are
// evaluating. The fuzzer's bytes choose, one decision per byte, a program
// from a small grammar: a form stored in G and evaluated with (EVAL G), or a
// lambda expression stored in F and applied, whose argument forms, bodies,
// init forms and defaults hold RPLACA, RPLACD, SETQ and PUT on G and F
// themselves, at the points that are being read (mid-argument, mid-body,
// mid-LET), with values that replace, lengthen, shorten, dot, or close into
// a cycle the lists being walked, or turn names into numbers. The program
// text is then read and evaluated as at the top level, as in fuzz_eval.
//
// What must hold: no crash or sanitizer report, the heap verifier passes
// after every collection, and after every top-level expression, ended
// normally or by an error, the Lisp stack is empty and the GcRoot chain is
// back to where it was.
#include <cstdint>
#include <string>

#include "harness.h"

namespace {
constexpr AreaSizes selfAlterAreas{32768, 4096, 2048};
// Every allocation collects in the stress mode, so it takes fewer steps.
#ifdef QUORVIN_GC_STRESS
constexpr long stepBudget = 5000;
#else
constexpr long stepBudget = 100000;
#endif
constexpr std::size_t maxProgramBytes = 6000;
constexpr int maxDepth = 3;

// Places in the running form G and the running lambda F. Some are not pairs
// in every program; RPLACA and RPLACD on those raise error 3.
constexpr const char* formPlaces[] = {
    "G", "(CDR G)", "(CDDR G)", "(CADR G)", "(CAR (CDDR G))", "(CDR (CDDR G))",
    "(CDR (CADR G))", "(CAR (CADR G))", "(CAAR (CDR G))", "(CDR (CAR (CDDR G)))",
};
constexpr const char* lambdaPlaces[] = {
    "F", "(CDR F)", "(CADR F)", "(CDDR F)", "(CAR (CADR F))", "(CDR (CADR F))",
    "(CDR (CDDR F))", "(CAR (CDDR F))", "(CDAR (CADR F))",
};
constexpr const char* atoms[] = {"1", "NIL", "T", "'A", "X", "Y", "N", "ARGS", "\"s\""};
constexpr const char* names[] = {"X", "Y", "ARGS", "N"};

class ProgramWriter {
 public:
  explicit ProgramWriter(Choices& choices) : c_(choices) {}

  std::string program() {
    std::string text = "(SETQ N 0)\n(SETQ X 'OX)\n(SETQ Y 'OY)\n(SETQ ARGS 'OA)\n";
    text += "(SETQ G '(PROGN 1))\n(SETQ F '(LAMBDA (X) X))\n";
    while (!c_.exhausted() && text.size() < maxProgramBytes) text += statement() + "\n";
    return text;
  }

 private:
  std::string place() {
    return c_.pick(2) == 0 ? oneOf(c_, formPlaces) : oneOf(c_, lambdaPlaces);
  }

  // A value to store: a cycle back into the running code, a name, a number,
  // a list, or new code (not below maxDepth).
  std::string value(int depth) {
    switch (c_.pick(depth < maxDepth ? 9 : 4)) {
      case 0: return "NIL";
      case 1: return "5";
      case 2: return place();
      case 3: return std::string("'") + oneOf(c_, names);
      case 4: return "'(1 2 3)";
      case 5: return "'((X 1) (Y 2))";
      case 6: return "'(X . 7)";
      case 7: return "'" + form(depth + 1);
      default: return "(LIST " + place() + ")";
    }
  }

  // An alteration of the running code, or a use of it while it runs; below
  // maxDepth only RPLACA and RPLACD with a plain value.
  std::string alteration(int depth) {
    switch (c_.pick(depth < maxDepth ? 10 : 4)) {
      case 0:
      case 1: return "(RPLACA " + place() + " " + value(depth) + ")";
      case 2:
      case 3: return "(RPLACD " + place() + " " + value(depth) + ")";
      case 4: return "(SETQ F '" + lambda(depth + 1) + ")";
      case 5: return "(SETQ G '" + form(depth + 1) + ")";
      case 6: return std::string("(PUT '") + oneOf(c_, names) + " 'P " + value(depth) + ")";
      case 7: return std::string("(SETQ ") + oneOf(c_, names) + " " + value(depth) + ")";
      case 8: return "(EVAL G)";
      default: return "(F " + hole(depth + 1) + ")";
    }
  }

  // What stands where a form is evaluated; below maxDepth only an atom or
  // a plain alteration.
  std::string hole(int depth) {
    switch (c_.pick(depth < maxDepth ? 7 : 2)) {
      case 0: return oneOf(c_, atoms);
      case 1: return alteration(depth);
      case 2: return "(PROGN " + alteration(depth) + " " + oneOf(c_, atoms) + ")";
      case 3: return "(NULL " + alteration(depth) + ")";
      case 4: return "(IF (> (SETQ N (+ N 1)) 40) (ERROR \"stop\") " + hole(depth + 1) + ")";
      default: return form(depth + 1);
    }
  }

  std::string formals(int depth) {
    switch (c_.pick(8)) {
      case 0: return "(X)";
      case 1: return "(X Y)";
      case 2: return "(X (Y . " + hole(depth) + "))";
      case 3: return "((X . " + hole(depth) + ") (Y . " + hole(depth) + "))";
      case 4: return "ARGS";
      case 5: return "()";
      case 6: return "(X . Y)";
      default: return "(X 1)";
    }
  }

  std::string lambda(int depth) {
    std::string body;
    for (unsigned n = c_.pick(4); n > 0; --n) body += " " + hole(depth);
    return "(LAMBDA " + formals(depth) + body + ")";
  }

  std::string arguments(int depth) {
    std::string args;
    for (unsigned n = c_.pick(4); n > 0; --n) args += " " + hole(depth);
    return args;
  }

  // A form whose parts are holes: every special form and every kind of
  // application.
  std::string form(int depth) {
    const auto h = [&] { return hole(depth); };
    switch (c_.pick(21)) {
      case 0: return "(AND " + h() + " " + h() + ")";
      case 1: return "(OR " + h() + " " + h() + ")";
      case 2: return "(PROGN " + h() + " " + h() + " " + h() + ")";
      case 3: return "(SETQ X " + h() + ")";
      case 4: return "(IF " + h() + " " + h() + " " + h() + ")";
      case 5: return "(COND (" + h() + " " + h() + ") (" + h() + " " + h() + "))";
      case 6: return "(LOOP " + h() + " (UNTIL (> (SETQ N (+ N 1)) 40) 'END) " + h() + ")";
      case 7: return "(UNTIL " + h() + " " + h() + ")";
      case 8: return "(WHILE " + h() + " " + h() + ")";
      case 9: return "(LET ((X " + h() + ") (Y " + h() + ")) " + h() + " " + h() + ")";
      case 10: return "(SLET ((X " + h() + ") (Y " + h() + ")) " + h() + " " + h() + ")";
      case 11: return "(LIST " + h() + " " + h() + ")";
      case 12: return "(PRINC " + h() + " " + h() + ")";
      case 13: return "(ERRORSET " + h() + " " + h() + ")";
      case 14: return "(QUOTE " + h() + ")";
      case 15: return "(CONS " + h() + " " + h() + ")";
      case 16: return "(+ " + h() + " 1 " + h() + ")";
      case 17: return "(" + lambda(depth) + arguments(depth) + ")";
      case 18: return "(F" + arguments(depth) + ")";
      case 19: return "(EVAL G)";
      default: return "(EQUAL " + place() + " " + place() + ")";
    }
  }

  std::string statement() {
    switch (c_.pick(6)) {
      case 0: return "(EVAL (SETQ G '" + form(0) + "))";
      case 1: return "((SETQ F '" + lambda(0) + ")" + arguments(0) + ")";
      case 2: return "(EVAL G)";
      case 3: return "(F" + arguments(0) + ")";
      case 4: return "(SETQ N 0)";
      default: return form(0);
    }
  }

  Choices& c_;
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  prepareFuzzProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Choices choices(data, size);
  const std::string program = ProgramWriter(choices).program();
  startInterpreter(selfAlterAreas, stepBudget, 1u << 20, 2.0);
  {
    InputStream input(reinterpret_cast<const std::uint8_t*>(program.data()), program.size());
    evaluateAtTopLevel(input);
  }
  stopInterpreter();
  return 0;
}
