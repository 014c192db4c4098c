// The initial symbols and the binding of every built-in name.
#include "core/core.h"
#include "eval/eval.h"

std::size_t lispStackSize = 16384;
volatile std::sig_atomic_t interruptFlag = 0;

NativeFunction nativeFunctions[builtinCount + 1] = {};
std::uint32_t nativeFunctionCount = 0;

namespace {
// The index of a native function, shared by names bound to the same one.
std::uint32_t nativeFunctionIndex(const Builtin& b) {
  for (std::uint32_t i = 1; i <= nativeFunctionCount; ++i) {
    if (nativeFunctions[i].subr == b.subr && nativeFunctions[i].fsubr == b.fsubr) return i;
  }
  ++nativeFunctionCount;
  nativeFunctions[nativeFunctionCount] = {b.subr, b.fsubr};
  return nativeFunctionCount;
}

Cell makeBuiltinCell(const Builtin& b) {
  const std::uint32_t index = nativeFunctionIndex(b);
  return b.kind == BuiltinKind::SubrKind ? makeSubr(index) : makeFsubr(index);
}

Cell internText(const char* name) { return intern(name, std::strlen(name)); }

Cell selfEvaluating(const char* name) {
  const Cell s = internText(name);
  setSymbolField(s, s);
  return s;
}
}  // namespace

// The cells made here fit in the smallest heap, so no collection can run
// and nothing needs protection.
void initSymbols() {
  symUndefined = selfEvaluating("*UNDEFINED*");
  symT = selfEvaluating("T");
  symLambda = selfEvaluating("LAMBDA");
  symDot = selfEvaluating(".");
  symEof = selfEvaluating("*EOF*");
  symQuote = internText("QUOTE");
  setSymbolField(symQuote, makeBuiltinCell(builtins[0]));

  const Cell space = internText(" ");
  setSymbolValue(internText("SPACE"), space);
  const Cell newline = internText("\n");
  setSymbolValue(internText("CR"), newline);

  for (std::size_t i = 1; i < builtinCount; ++i) {
    const Cell cell = makeBuiltinCell(builtins[i]);
    setSymbolValue(internText(builtins[i].name), cell);
  }
}
