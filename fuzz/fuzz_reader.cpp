// Fuzz target: arbitrary bytes through the reader and the printer.
//
// Every object read is printed in both styles and kept. At the end of the
// input a collection moves them all (the heap verifier checks the heap
// after it) and each is printed again: the texts must not change, since a
// collection moves cells but never changes what they say. A reader error
// goes on with the rest of the input, as at the top level; a fatal error (a
// full heap) ends the input.
#include <cstdint>
#include <string>
#include <vector>

#include "eval/eval.h"
#include "harness.h"

namespace {
constexpr AreaSizes readerAreas{32768, 4096, 4096};

struct Printed {
  std::string escaped;
  std::string plain;
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  prepareFuzzProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  startInterpreter(readerAreas, 1, 1u << 20, 2.0);
  {
    InputStream input(data, size);
    Cell kept = NIL;  // the objects read, newest first
    GcRoot keptRoot(kept);
    std::vector<Printed> texts;  // in the same order
    bool complete = true;
    while (!input.stream.eof) {
      try {
        Cell object = readCell(input.stream);
        GcRoot objectRoot(object);
        Printed p{printedText(object, false), printedText(object, true)};
        kept = makeCons(object, kept);
        texts.push_back(std::move(p));
      } catch (const Error& e) {
        if (e.code <= 0) {
          complete = false;  // a fatal error: the interpreter is not usable
          break;
        }
        while (lispStackTop > lispStackBase) popFrame();
      }
    }
    if (complete) {
      collectGarbage();
      std::size_t i = texts.size();
      for (Cell p = kept; p != NIL; p = cdr(p)) {
        const Printed& before = texts[--i];
        if (printedText(car(p), false) != before.escaped) {
          targetInvariantFailed("a collection changed the escaped print", before.escaped);
        }
        if (printedText(car(p), true) != before.plain) {
          targetInvariantFailed("a collection changed the plain print", before.plain);
        }
      }
    }
  }
  stopInterpreter();
  return 0;
}
