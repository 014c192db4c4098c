// Prepared lambdas: a spread lambda whose formals are symbols (or a lambda
// without parameters) and whose body is a proper list is decoded, on its
// first call when its body holds a LOOP and on its second otherwise, into a
// tree of nodes that evaluates it as evalForm would, with every frame and
// step anything can observe. The list stays the program and the nodes are a
// cache of it:
//  - every cons cell the nodes were read from is marked (compile.cpp keeps
//    the marks in pages over the heap); RPLACA, RPLACD, PUT and REMPROP on a
//    marked cell raise the code epoch, which invalidates every prepared
//    lambda at once, and a running one goes on in the list evaluator from
//    the list cell it has reached;
//  - the value of each function symbol is read at every call, so a symbol
//    rebound by SETQ, a lambda formal or LET (QUOTE included) is obeyed;
//  - the nodes hold their cells weakly: they keep no cell alive, a lambda
//    that dies takes its nodes with it at the next collection, and a
//    built-in or lambda a node compares with a symbol's value matches
//    nothing once it has died; while a prepared lambda runs, the collector
//    holds the lambda and the parameter list and body its calls began with,
//    as the list evaluator's application holds them;
//  - their native memory is bounded: past a budget, the prepared lambdas
//    that are not running are freed.
// A top-level form that loops is prepared too, for one evaluation
// (evalTopLevelForm below; PREPARED.md). Built with QUORVIN_COMPILE off,
// nothing is prepared and all of this compiles to nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/core.h"

#ifdef QUORVIN_COMPILE
// One bit for every even heap offset (every place a cell can start) that
// prepared code was read from, in pages of 2^markPageBits bits (8 KiB of
// heap each) made when a cell in their range is first marked: the marks take
// memory in proportion to the extent of the prepared code, not to the heap.
inline constexpr unsigned markPageBits = 12;
extern std::vector<std::unique_ptr<std::uint64_t[]>> preparedCellPages;
void invalidatePreparedCode();

// Whether prepared code was read from cell `c`: changing it changes code.
inline bool readByPreparedCode(Cell c) {
  const std::uint32_t bit = cellOffset(c) >> 1;
  const std::uint32_t page = bit >> markPageBits;
  if (page >= preparedCellPages.size()) return false;
  const std::uint64_t* words = preparedCellPages[page].get();
  const std::uint32_t inPage = bit & ((1u << markPageBits) - 1);
  return words != nullptr && ((words[inPage >> 6] >> (inPage & 63)) & 1u) != 0;
}

// Called by every built-in that changes an existing cell, before it does.
inline void noteCellChange(Cell c) {
  if (readByPreparedCode(c)) invalidatePreparedCode();
}

// False: lambdas run in the list evaluator only (the differential fuzz
// target runs every input both ways).
extern bool preparedLambdasEnabled;
// True: a lambda is prepared on its first call instead of its second (the
// collector stress and fuzzing builds, so that every call they make runs
// prepared code).
extern bool prepareOnFirstCall;

struct PreparedLambda;
// The prepared form of `lambda` (a spread lambda, or one without
// parameters), preparing it now when it can be; null when it cannot. Never
// allocates cells.
PreparedLambda* preparedLambdaFor(Cell lambda);
// Runs a prepared lambda in the current frame: binds the arguments in it
// (a spread lambda's binding frame; a lambda without parameters has none),
// evaluates the body and pops the frame, as bindFormals, evalSequence and
// popFrame do. The lambda holds the parameter list and body the call began
// with (nothing since has allocated).
Cell runPreparedLambda(PreparedLambda* code);

// For tests: the kinds of node chosen for `lambda`, preparing it now
// whatever its count of calls; empty when it cannot be prepared. Each body
// form as `Kind`, `Kind:op` for a node of a built-in computed in place, then
// its kids in parentheses (a LET's or SLET's init forms in brackets first);
// the forms separated by spaces. Allocates no cells.
std::string preparedKinds(Cell lambda);
// For tests: the kinds of node a top-level form would run as, as
// preparedKinds lists a lambda's body form; empty when evalTopLevelForm
// would leave it to the list evaluator. Allocates no cells.
std::string preparedFormKinds(Cell form);
#else
inline void noteCellChange(Cell) {}
#endif

// evalForm of a form typed at the top level, read by LOAD or given to EVAL.
// One whose evaluation loops (a LOOP, UNTIL or WHILE at its top or in the
// forms it evaluates, found by a short scan) runs as prepared code,
// prepared for this evaluation and freed when it ends, with the frames,
// steps and cells the list evaluator's evaluation has. A form has no frame
// of its own before its first step, so none is written for it.
Cell evalTopLevelForm(Cell form);

// Start-up: forgets every prepared lambda (the heap is new) and notes the
// built-ins the nodes know; the built-in names must still hold their cells.
void resetPreparedCode();
