// The Lisp stack: frames of argument slots and saved bindings. Bindings are
// undone only by popFrame, on normal return or by a catcher after an error.
#include <cstdio>

#include "eval/eval.h"

std::int32_t backtraceCount = 0;

void popBindingFrame() {
  Cell* f = currentFrame;
  undoBindings(f, frameKind(f) == nospreadFrame);
  lispStackTop = f;
  currentFrame = previousFrame(f);
}

void evalArgs(Cell list) { evalArgsHere(list); }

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
    bindInFrame(frame, name, value);
    formals = cdr(formals);
  }
}

void printBacktrace(std::FILE* out, const Cell* bottom) {
  if (bottom == nullptr) bottom = lispStackBase;
  if (backtraceCount != 0) std::fputs("Backtrace\n", out);
  std::int32_t remaining = backtraceCount;
  bool printing = true;
  while (lispStackTop > bottom) {
    Cell* f = currentFrame;
    if (remaining > 0 && printing) {
      // An interrupt while printing an enormous value stops the printing,
      // never the unwinding.
      try {
        std::fputs("Eval:  ", out);
        pcell(frameForm(f), out, false);
        std::fputs("\n", out);
        Cell* slots = frameSlots(f);
        const unsigned count = frameCount(f);
        if (frameKind(f) != argumentFrame) {
          for (unsigned i = 0; i < count; ++i) {
            std::fprintf(out, "  Arg%-2u: ", i + 1);
            if (slots[2 * i] == NIL) {
              std::fputs("UNBOUND\n", out);
            } else {
              pcell(slots[2 * i], out, false);
              std::fputs(" = ", out);
              pcell(symbolValue(slots[2 * i]), out, false);
              std::fputs("\n", out);
            }
          }
        } else {
          for (unsigned i = 0; i < count; ++i) {
            std::fputs("  Arg:  ", out);
            pcell(slots[i], out, false);
            std::fputs("\n", out);
          }
        }
      } catch (const Error&) {
        std::fputs("\n", out);
        printing = false;
      }
    }
    --remaining;
    popFrame();
  }
}
