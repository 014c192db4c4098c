// The hints written on standard error where people get stuck: after an
// area ran out, and how to leave the prompt (main gives the one after a
// refused command line). Each is written at most once in a session.
#include <cstdint>
#include <cstdio>

#include "top/top.h"

namespace {
bool areaHintGiven = false;
bool leaveHintGiven = false;

void writeHint(const std::string& text) {
  flushStandardOutput();
  std::fprintf(stderr, "quorvin: %s\n", text.c_str());
}

// A size to try: four times the size now, within the 32-bit references.
std::uint64_t largerSize(std::size_t now) {
  constexpr std::uint64_t largest = (std::uint64_t{1} << 32) - 2;
  const std::uint64_t larger = std::uint64_t{now} * 4;
  return larger > largest ? largest : larger;
}
}  // namespace

std::string areaHint(std::int32_t code) {
  const char* area;
  char letter;
  std::size_t size;
  switch (code) {
    case errOutOfHeap:
      area = "the cell heap";
      letter = 'h';
      size = cellHeapSize;
      break;
    case errOutOfStack:
      area = "the Lisp stack";
      letter = 's';
      size = lispStackSize;
      break;
    case errOutOfStringSpace:
      area = "the string heap";
      letter = 'S';
      size = stringHeapSize;
      break;
    default:
      return {};
  }
  char text[200];
  const AreaGrowth growth = areaGrowth();
  if (growth.enabled) {
    // The area grew as far as it could: the limit is named, or, where a
    // larger limit would not let it grow further, why not.
    const auto limit = static_cast<unsigned long long>(growth.limit);
    const bool stackAtItsLargest = code == errOutOfStack && size >= lispStackGrowthCeiling;
    const bool heapAtItsLargest = code != errOutOfStack && size >= areaCeiling / 4 * 3;
    if (stackAtItsLargest) {
      std::snprintf(text, sizeof text, "%s grew to its largest, %zu bytes; a larger start may help, such as -s%llu",
                    area, size, static_cast<unsigned long long>(largerSize(size)));
    } else if (heapAtItsLargest) {
      std::snprintf(text, sizeof text, "%s grew to %zu bytes, near its largest: references are 32 bits", area, size);
    } else {
      std::snprintf(text, sizeof text, "%s grew to %zu bytes within the limit (%s=%llu); a larger one may help, such as %s=%llu",
                    area, size, memoryLimitSwitch, limit, memoryLimitSwitch, limit * 4);
    }
    return text;
  }
  // The areas have fixed sizes: the switch that sets this one is named.
  std::snprintf(text, sizeof text, "%s is %zu bytes (-%c%zu); a larger one may help, such as -%c%llu", area,
                size, letter, size, letter, static_cast<unsigned long long>(largerSize(size)));
  return text;
}

void hintAfterAreaRanOut(std::int32_t code) {
  const std::string hint = areaHint(code);
  if (hint.empty() || areaHintGiven) return;
  areaHintGiven = true;
  writeHint(hint);
}

void hintHowToLeave() {
  if (leaveHintGiven || !consoleInput.interactive) return;
  leaveHintGiven = true;
  writeHint("to leave, type EXIT (a symbol, without parentheses)");
}
