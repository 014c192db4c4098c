// Property lists and the list of symbols in use.
//
// A property list is an association list of (property . value) pairs kept
// in the symbol's property-list field, the newest property first.
#include "builtins/builtins.h"
#include "eval/compile.h"

namespace {
// The symbols that the collector keeps for their own sake.
bool isInUse(Cell symbol) {
  return symbolValue(symbol) != symUndefined || symbolPlist(symbol) != NIL;
}
}  // namespace

// (PUT symbol property value). An existing pair keeps its place; a new one
// goes in front. The two allocations may move every cell, so the symbol is
// read again from its slot after them.
Cell subrPut(int, Cell* args) {
  symbolArgument(args[0], errProgrammed);
  symbolArgument(args[1], errProgrammed);
  const Cell pair = findPair(args[1], symbolPlist(args[0]));
  if (pair != NIL) {
    noteCellChange(pair);
    setCdr(pair, args[2]);
    return args[2];
  }
  const Cell entry = makeCons(args[1], args[2]);
  const Cell link = makeCons(entry, symbolPlist(args[0]));
  setSymbolPlist(args[0], link);
  return args[2];
}

Cell subrGet(int, Cell* args) {
  symbolArgument(args[0]);
  symbolArgument(args[1]);
  const Cell pair = findPair(args[1], symbolPlist(args[0]));
  return pair == NIL ? NIL : cdr(pair);
}

// Unlinks the pair of the property and returns its value. Every link before
// it is checked before anything is changed. A circular list without the
// property is error 3, as for GET and PUT.
Cell subrRemprop(int, Cell* args) {
  const Cell symbol = symbolArgument(args[0], errProgrammed);
  const Cell property = symbolArgument(args[1], errProgrammed);
  Cell previous = NIL;  // NIL: the link hangs from the symbol itself
  CdrCycleCheck cycle(symbolPlist(symbol));
  for (Cell link = symbolPlist(symbol); link != NIL;) {
    if (!isCons(link)) raiseError(errBadPlist);
    const Cell element = car(link);
    if (!isCons(element) || !isSymbol(car(element))) raiseError(errBadPlist);
    if (car(element) == property) {
      if (previous == NIL) {
        setSymbolPlist(symbol, cdr(link));
      } else {
        noteCellChange(previous);
        setCdr(previous, cdr(link));
      }
      return cdr(element);
    }
    previous = link;
    link = cdr(link);
    cycle.step(link);
    pollInterrupt();
  }
  return NIL;
}

Cell subrPlist(int, Cell* args) {
  return symbolPlist(symbolArgument(args[0]));
}

// A new list of the symbols in use, in bucket order and chain order. Each
// new pair may run the collector, which moves the symbol being visited and
// rebuilds the chains from the survivors in their old order; the walk then
// goes on along the moved symbol's rebuilt chain.
Cell subrOblist(int, Cell*) {
  // The list hangs from a temporary head pair.
  ListBuilder symbols(makeCons(NIL, NIL));
  Cell symbol = NIL;
  GcRoot rootSymbol(symbol);
  for (unsigned bucket = 0; bucket < oblistSize; ++bucket) {
    for (symbol = oblistBuckets[bucket]; symbol != NIL; symbol = symbolNext(symbol)) {
      if (isInUse(symbol)) symbols.append(symbol);
    }
  }
  return cdr(symbols.list());
}
