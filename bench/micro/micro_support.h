// The interpreter started in-process for the micro-benchmarks: one Lisp
// stack and console for the whole run, and a cell heap and string heap that
// a benchmark can ask to have at a given size.
#pragma once

#include <cstddef>
#include <string>

#include "core/core.h"

inline constexpr std::size_t megabyte = std::size_t{1} << 20;

// Creates (or re-creates, when the size differs) the cell heap and the
// string heap; every cell and string made before is gone afterwards.
void useHeap(std::size_t cellBytes, std::size_t stringBytes = 8 * megabyte);

// Reads one expression from the text. The result is not protected.
Cell readText(const std::string& text);
// Reads one expression and evaluates it (for setting up state).
Cell evalText(const std::string& text);

// Set by --with-1000mb: also run the collection with 1000 MB live.
extern bool withHugeHeap;
