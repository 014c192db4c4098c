// In-process interpreter for unit tests: the areas are created once per test
// binary with the default sizes, as start-up creates them, and small helpers
// read, print and evaluate text.
#pragma once

#include <cstdint>
#include <string>

#include "core/core.h"
#include "eval/eval.h"

// Reads one expression from the text. The result is not protected.
Cell readFrom(const std::string& text);
// The cell as the printer writes it (escaped style unless plain).
std::string printed(Cell c, bool plain = false);
// Reads one expression from the text and evaluates it.
Cell evalText(const std::string& text);
// Pops every frame of the Lisp stack, restoring the bindings they recorded.
void unwindLispStack();

// Turns the collector stress mode off for one scope, so that a test can
// count the collections that allocation itself starts.
class NoGcStress {
 public:
  NoGcStress() : saved_(gcStressActive) { gcStressActive = false; }
  ~NoGcStress() { gcStressActive = saved_; }
  NoGcStress(const NoGcStress&) = delete;
  NoGcStress& operator=(const NoGcStress&) = delete;

 private:
  bool saved_;
};

// Bytes left between heapNext and heapEnd.
inline std::size_t heapFree() { return static_cast<std::size_t>(heapEnd - heapNext); }
