// The Lisp stack: frames of argument slots and saved bindings. Bindings are
// undone only by popFrame, on normal return or by a catcher after an error.
#include <cstdio>
#include <cstdlib>

#include "eval/eval.h"
#include "io/io.h"

Cell* lispStackBase = nullptr;
Cell* lispStackTop = nullptr;
Cell* lispStackEnd = nullptr;
Cell* currentFrame = nullptr;
std::int32_t backtraceCount = 0;
const char* nativeStackLimit = nullptr;

namespace {
constexpr std::size_t slotBytes = sizeof(Cell);
}  // namespace

void initLispStack(std::size_t size) {
  const std::size_t slots = size / slotBytes;
  lispStackBase = static_cast<Cell*>(std::malloc(slots * slotBytes + slotBytes));
  if (lispStackBase == nullptr) raiseError(errFailedStack);
  lispStackTop = lispStackBase;
  currentFrame = lispStackBase;
  lispStackEnd = lispStackBase + slots;
}

void releaseLispStack() {
  std::free(lispStackBase);
  lispStackBase = lispStackTop = lispStackEnd = currentFrame = nullptr;
}

void popBindingFrame() {
  Cell* f = currentFrame;
  const unsigned kind = frameBinding(f);
  Cell* slots = frameSlots(f);
  for (unsigned i = frameCount(f); i-- > 0;) {
    const Cell symbol = slots[2 * i];
    if (symbol == NIL) continue;
    if (!isSymbol(symbol)) raiseError(errCorruptedStack);
    setSymbolField(symbol, slots[2 * i + 1]);
    if (kind == nospreadFrame) setSymbolPlist(symbol, slots[2 * i + 2]);
  }
  lispStackTop = f;
  currentFrame = f - frameLink(f) / slotBytes;
}

void evalArgs(Cell list) {
  GcRoot root(list);
  Cell* frame = currentFrame;
  // Nothing else changes this frame's header while its arguments are
  // evaluated, so the count is kept here and stored after each argument.
  const std::uint32_t header = frameHeader(frame) & 0xFF00FFFFu;
  const bool binding = (header >> 24) != argumentFrame;
  unsigned n = frameCount(frame);
  while (isCons(list)) {
    const Cell value = evalForm(car(list));
    if (n == 255) raiseError(errTooManyArguments);
    if (binding) pushSlot(NIL);
    pushSlot(value);
    ++n;
    frame[0] = cellAt(header | (n << 16));
    list = cdr(list);
  }
  if (list != NIL) raiseError(errListExpected);
}

void bindFormals(Cell formals) {
  Cell* frame = currentFrame;
  Cell* pair = frameSlots(frame);
  unsigned n = frameCount(frame);
  while (n > 0 && isCons(formals)) {
    const Cell f = car(formals);
    const Cell name = isCons(f) ? car(f) : f;
    if (!isSymbol(name)) raiseError(errIllegalFormal, "Illegal formal argument in EXPR");
    pair[0] = name;
    const Cell argument = pair[1];
    pair[1] = symbolValue(name);
    setSymbolField(name, argument);
    pair += 2;
    --n;
    formals = cdr(formals);
  }
  if (n > 0) {
    if (formals != NIL) raiseError(errIllegalFormal);
    raiseError(errArgumentCount);
  }
  if (formals == NIL) return;

  // Fewer arguments than formals: the rest must be optional.
  GcRoot root(formals);
  while (formals != NIL) {
    if (!isCons(formals)) raiseError(errIllegalFormal);
    const Cell f = car(formals);
    if (!isCons(f)) raiseError(errArgumentCount);
    if (!isSymbol(car(f))) raiseError(errIllegalFormal);
    const Cell value = evalForm(cdr(f));
    // The default may have altered the formals: the parameter is read again
    // from the protected list and checked again as it now stands.
    const Cell g = car(formals);
    if (!isCons(g)) raiseError(errArgumentCount);
    const Cell name = car(g);
    if (!isSymbol(name)) raiseError(errIllegalFormal);
    const unsigned count = frameCount(frame);
    if (count == 255) raiseError(errTooManyArguments);
    pushSlot(name);
    pushSlot(symbolValue(name));
    setFrameCount(frame, count + 1);
    setSymbolField(name, value);
    formals = cdr(formals);
  }
}

void printBacktrace() {
  gcRootChain = nullptr;
  if (backtraceCount != 0) std::fputs("Backtrace\n", stdout);
  std::int32_t remaining = backtraceCount;
  bool printing = true;
  while (lispStackTop > lispStackBase) {
    Cell* f = currentFrame;
    if (remaining > 0 && printing) {
      // An interrupt while printing an enormous value stops the printing,
      // never the unwinding.
      try {
        std::fputs("Eval:  ", stdout);
        pcell(frameForm(f), stdout, false);
        std::fputs("\n", stdout);
        Cell* slots = frameSlots(f);
        const unsigned count = frameCount(f);
        if (frameBinding(f) != argumentFrame) {
          for (unsigned i = 0; i < count; ++i) {
            std::printf("  Arg%-2u: ", i + 1);
            if (slots[2 * i] == NIL) {
              std::fputs("UNBOUND\n", stdout);
            } else {
              pcell(slots[2 * i], stdout, false);
              std::fputs(" = ", stdout);
              pcell(symbolValue(slots[2 * i]), stdout, false);
              std::fputs("\n", stdout);
            }
          }
        } else {
          for (unsigned i = 0; i < count; ++i) {
            std::fputs("  Arg:  ", stdout);
            pcell(slots[i], stdout, false);
            std::fputs("\n", stdout);
          }
        }
      } catch (const Error&) {
        std::fputs("\n", stdout);
        printing = false;
      }
    }
    --remaining;
    popFrame();
  }
}

void forwardStackRoots(void (*forward)(Cell*)) {
  if (lispStackTop == lispStackBase) return;
  Cell* f = currentFrame;
  for (;;) {
    forward(&f[1]);
    const unsigned kind = frameBinding(f);
    unsigned n = frameCount(f);
    if (kind == bindingFrame) n *= 2;
    if (kind == nospreadFrame) n = 3;
    Cell* slots = frameSlots(f);
    for (unsigned i = 0; i < n; ++i) forward(&slots[i]);
    const std::uint32_t link = frameLink(f);
    if (link == 0) break;
    f -= link / slotBytes;
  }
}

void nativeStackExhausted() { raiseError(errOutOfStack); }
