// Placeholder until this part of the library is built.
#include "io/io.h"
#include "eval/eval.h"

// Every string and symbol built-in here raises errProgrammed with a message that carries its own
// name, and none of them looks at its arguments. No body returns a Cell, so each relies on
// raiseError not coming back. The table of built-ins gives these functions their Lisp names and
// argument counts.
Cell subrStrlen(int, Cell*) { raiseError(errProgrammed, "subrStrlen is not built yet"); }
Cell subrConcat(int, Cell*) { raiseError(errProgrammed, "subrConcat is not built yet"); }
Cell subrSubstring(int, Cell*) { raiseError(errProgrammed, "subrSubstring is not built yet"); }
Cell subrSymbol(int, Cell*) { raiseError(errProgrammed, "subrSymbol is not built yet"); }
Cell subrString(int, Cell*) { raiseError(errProgrammed, "subrString is not built yet"); }
Cell subrChars(int, Cell*) { raiseError(errProgrammed, "subrChars is not built yet"); }
Cell subrStringEq(int, Cell*) { raiseError(errProgrammed, "subrStringEq is not built yet"); }
Cell subrStringGt(int, Cell*) { raiseError(errProgrammed, "subrStringGt is not built yet"); }
Cell subrStringLt(int, Cell*) { raiseError(errProgrammed, "subrStringLt is not built yet"); }
Cell subrToken(int, Cell*) { raiseError(errProgrammed, "subrToken is not built yet"); }

