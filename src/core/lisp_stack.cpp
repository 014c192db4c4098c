// The Lisp stack's area, the interrupt flag and the native-stack guard. The
// operations on frames (pushing, binding, popping) belong to the evaluator;
// the collector and the heap verifier walk the frames through the layout in
// core.h.
#include <cstdlib>

#include "core/core.h"

std::size_t lispStackSize = 16384;
Cell* lispStackBase = nullptr;
Cell* lispStackTop = nullptr;
Cell* lispStackEnd = nullptr;
Cell* currentFrame = nullptr;

std::atomic<std::uint8_t> interruptFlag{0};
const char* nativeStackLimit = nullptr;

void initLispStack(std::size_t size) {
  const std::size_t slots = size / sizeof(Cell);
  lispStackBase = areaGrowth().enabled ? reserveLispStack(slots)
                                       : static_cast<Cell*>(std::malloc(slots * sizeof(Cell) + sizeof(Cell)));
  if (lispStackBase == nullptr) raiseError(errFailedStack);
  lispStackTop = lispStackBase;
  currentFrame = lispStackBase;
  lispStackEnd = lispStackBase + slots;
}

void releaseLispStack() {
  if (lispStackReserved()) {
    releaseReservedLispStack();
  } else {
    std::free(lispStackBase);
  }
  lispStackBase = lispStackTop = lispStackEnd = currentFrame = nullptr;
}

void nativeStackExhausted() { raiseError(errOutOfStack); }
