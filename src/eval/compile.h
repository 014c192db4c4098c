// Prepared lambdas: a spread lambda whose formals are symbols (or a lambda
// without parameters) and whose body is a proper list is decoded, on its
// first call, into a tree of nodes that evaluates it as evalForm would, with
// every frame and step anything can observe. The list stays the program and
// the nodes are a cache of it:
//  - every cons cell the nodes were read from is marked in a bitmap over
//    the heap; RPLACA, RPLACD, PUT and REMPROP on a marked cell raise the
//    code epoch, which invalidates every prepared lambda at once, and a
//    running one goes on in the list evaluator from the list cell it has
//    reached;
//  - the value of each function symbol is read at every call, so a symbol
//    rebound by SETQ, a lambda formal or LET (QUOTE included) is obeyed;
//  - the nodes hold their cells weakly: they keep no cell alive, and a
//    lambda that dies takes its nodes with it at the next collection; while
//    a prepared lambda runs, the collector holds the parameter list and body
//    its calls began with, as the list evaluator's roots hold them.
// Built with QUORVIN_COMPILE off, nothing is prepared and all of this
// compiles to nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "core/core.h"

#ifdef QUORVIN_COMPILE
// One bit for every even heap offset (every place a cell can start); empty
// while nothing is prepared.
extern std::vector<std::uint64_t> preparedCellBits;
void invalidatePreparedCode();

// Called by every built-in that changes an existing cell, before it does.
inline void noteCellChange(Cell c) {
  const std::uint32_t bit = cellOffset(c) >> 1;
  if ((bit >> 6) < preparedCellBits.size() && ((preparedCellBits[bit >> 6] >> (bit & 63)) & 1u) != 0) {
    invalidatePreparedCode();
  }
}

// False: lambdas run in the list evaluator only (the differential fuzz
// target runs every input both ways).
extern bool preparedLambdasEnabled;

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
#else
inline void noteCellChange(Cell) {}
#endif

// Start-up: forgets every prepared lambda (the heap is new) and notes the
// built-ins the nodes know; the built-in names must still hold their cells.
void resetPreparedCode();
