// The interpreter started in-process for the micro-benchmarks: one Lisp
// stack and console for the whole run, and a cell heap and string heap that
// a benchmark can ask to have at a given size.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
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

// Checks a list that a benchmark built: empty when it holds exactly
// `length` elements, element k (from 0) an Integer of value expected(k);
// else the first difference. Never allocates.
std::string builtListProblem(Cell list, std::int32_t length, std::int32_t (*expected)(std::int32_t k));
// Reports the benchmark as failed with `problem`; the run then ends with
// exit status 1. Called with the timer running, outside the loop or just
// before leaving it.
void failBenchmark(benchmark::State& state, const std::string& problem);
