// Start-up: the three areas, the initial symbols and the binding of every
// built-in name.
#include "eval/compile.h"
#include "top/top.h"

namespace {
Cell makeBuiltinCell(const Builtin& b) {
  const std::uint32_t index =
      addNativeFunction(NativeFunction{b.subr, b.fsubr, b.minimumCount, b.maximumCount,
                                       usualCountIn(b.minimumCount, b.maximumCount)});
  return b.kind == BuiltinKind::SubrKind ? makeSubr(index) : makeFsubr(index);
}

Cell internText(const char* name) { return intern(name, std::strlen(name)); }
}  // namespace

// The cells made here fit in the smallest heap, so no collection can run
// and nothing needs protection.
void initSymbols() {
  [[maybe_unused]] const std::uint64_t collectionsBefore = collectionCount;
  makeSpecialSymbols();
  setSymbolField(symQuote, makeBuiltinCell(builtins[0]));

  const Cell space = internText(" ");
  setSymbolValue(internText("SPACE"), space);
  const Cell newline = internText("\n");
  setSymbolValue(internText("CR"), newline);

  for (std::size_t i = 1; i < builtinCount; ++i) {
    const Cell cell = makeBuiltinCell(builtins[i]);
    setSymbolValue(internText(builtins[i].name), cell);
  }
  QUORVIN_CHECK(collectionCount == collectionsBefore);
}

void (*interruptKeyHook)() = nullptr;

void installInterruptHandler() {
  if (interruptKeyHook != nullptr) interruptKeyHook();
}

void startInterpreter(std::size_t stackBytes, std::size_t heapBytes, std::size_t stringHeapBytes) {
  initLispStack(stackBytes);
  initHeap(heapBytes);
  initSymbols();
  resetPreparedCode();
  resetSourcePlaces();
#ifdef QUORVIN_GC_STRESS
  gcStressActive = true;
#endif
  initStringHeap(stringHeapBytes);
}
