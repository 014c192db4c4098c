// What both fuzz targets share: a fresh interpreter per input, in small
// areas, with its output counted and thrown away, standard input empty,
// files confined to a scratch directory and a watchdog that presses the
// interrupt key when an input runs too long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/types.h>

#include "core/core.h"
#include "io/io.h"

struct AreaSizes {
  std::size_t heap;
  std::size_t stack;
  std::size_t strings;
};

// Once per process: fatal errors unwind, standard input reads /dev/null,
// standard output is a counting sink, the scratch directory exists.
void prepareFuzzProcess();

// A fresh interpreter: every process-wide setting back at its start value,
// the three areas obtained with the sizes given, the scratch directory
// emptied, `steps` evaluation steps and `outputLimit` bytes of output
// allowed. The watchdog presses the interrupt key once `seconds` have
// passed, and again every few milliseconds until the input ends.
void startInterpreter(const AreaSizes& sizes, long steps, std::size_t outputLimit, double seconds);
// Closes the files the input opened and gives the areas back.
void stopInterpreter();

// A stream over the bytes of an input (which must outlive it).
struct InputStream {
  std::string bytes;
  std::FILE* file = nullptr;
  Stream stream;
  InputStream(const std::uint8_t* data, std::size_t size);
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;
};

// Standard output written into `text` while it lives (the dialogue of a
// run); once `text` holds more than `limit` bytes, every write presses the
// interrupt key, at the same write in every run of an input. Flushed, and
// standard output put back, when it ends.
class DialogueCapture {
 public:
  DialogueCapture(std::string& text, std::size_t limit);
  ~DialogueCapture();
  DialogueCapture(const DialogueCapture&) = delete;
  DialogueCapture& operator=(const DialogueCapture&) = delete;

 private:
  static ssize_t write(void* cookie, const char* data, std::size_t size);
  std::string& text;
  std::size_t limit;
  std::FILE* saved;
  std::FILE* capture;
};

// What a target may add to the top level's dialogue: called with the code
// of each error caught, before its report pops the frames (the culprit is
// read there), and after each expression's value or report.
struct TopLevelHooks {
  void (*beforeReport)(std::int32_t code) = nullptr;
  void (*afterEach)() = nullptr;
};

// Reads and evaluates the expressions of the input as the top level does,
// reporting ordinary errors and going on, until the end of the input, an
// EXIT symbol, a fatal error, (ERROR 0) or the end of the step budget. After
// every expression, and after every error report, the Lisp stack must be
// empty and the GcRoot chain back where it was. The interrupt count starts
// again at each prompt, as at the console. Gives how the run ended: "end of
// input", "EXIT", "fatal error N" or "step budget spent".
std::string evaluateAtTopLevel(InputStream& input, const TopLevelHooks& hooks = {});

// The decisions of a target that makes its bytes into a program, one byte
// each; once the bytes run out every decision is 0, which always chooses the
// simplest alternative.
class Choices {
 public:
  Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  unsigned pick(unsigned alternatives) {
    if (next_ == size_) return 0;
    return data_[next_++] % alternatives;
  }
  bool exhausted() const { return next_ == size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;
};

template <std::size_t N>
const char* oneOf(Choices& c, const char* const (&table)[N]) {
  return table[c.pick(N)];
}

// The printed form of a cell, in the escaped or the plain style.
std::string printedText(Cell c, bool plain);

// Stops the process with a message: an invariant of the target failed.
[[noreturn]] void targetInvariantFailed(const char* what, const std::string& detail);
