// Fuzz target: arbitrary bytes through the reader and the printer.
//
// Every object read is printed in both styles, a collection runs (the heap
// verifier checks the heap after it), and the object is printed again: the
// text must not change, since a collection moves cells but never changes
// what they say. A reader error goes on with the rest of the input, as at
// the top level; a fatal error (a full heap) ends the input.
#include <cstdint>

#include "eval/eval.h"
#include "harness.h"

namespace {
constexpr AreaSizes readerAreas{16384, 4096, 2048};
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  prepareFuzzProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  startInterpreter(readerAreas, 1, 1u << 20, 2.0);
  {
    InputStream input(data, size);
    for (std::size_t objects = 0; objects <= size && !input.stream.eof; ++objects) {
      try {
        Cell object = readCell(input.stream);
        GcRoot objectRoot(object);
        const std::string escaped = printedText(object, false);
        const std::string plain = printedText(object, true);
        collectGarbage();
        if (printedText(object, false) != escaped) {
          targetInvariantFailed("a collection changed the escaped print", escaped);
        }
        if (printedText(object, true) != plain) {
          targetInvariantFailed("a collection changed the plain print", plain);
        }
      } catch (const Error& e) {
        if (e.code <= 0) break;
        gcRootChain = nullptr;
        while (lispStackTop > lispStackBase) popFrame();
      }
    }
  }
  stopInterpreter();
  return 0;
}
