// Placeholder until this part of the library is built.
#include "builtins/builtins.h"
#include "eval/eval.h"

Cell subrPlus(int, Cell*) { raiseError(errProgrammed, "subrPlus is not built yet"); }
Cell subrMinus(int, Cell*) { raiseError(errProgrammed, "subrMinus is not built yet"); }
Cell subrTimes(int, Cell*) { raiseError(errProgrammed, "subrTimes is not built yet"); }
Cell subrDivide(int, Cell*) { raiseError(errProgrammed, "subrDivide is not built yet"); }
Cell subrRem(int, Cell*) { raiseError(errProgrammed, "subrRem is not built yet"); }
Cell subrGreater(int, Cell*) { raiseError(errProgrammed, "subrGreater is not built yet"); }
Cell subrLess(int, Cell*) { raiseError(errProgrammed, "subrLess is not built yet"); }
Cell subrLessEq(int, Cell*) { raiseError(errProgrammed, "subrLessEq is not built yet"); }
Cell subrGreaterEq(int, Cell*) { raiseError(errProgrammed, "subrGreaterEq is not built yet"); }
Cell subrNumEq(int, Cell*) { raiseError(errProgrammed, "subrNumEq is not built yet"); }
Cell subrNumNe(int, Cell*) { raiseError(errProgrammed, "subrNumNe is not built yet"); }
Cell subrZerop(int, Cell*) { raiseError(errProgrammed, "subrZerop is not built yet"); }
Cell subrOnep(int, Cell*) { raiseError(errProgrammed, "subrOnep is not built yet"); }
Cell subrMinusp(int, Cell*) { raiseError(errProgrammed, "subrMinusp is not built yet"); }
Cell subrAbs(int, Cell*) { raiseError(errProgrammed, "subrAbs is not built yet"); }
Cell subrFloat(int, Cell*) { raiseError(errProgrammed, "subrFloat is not built yet"); }
Cell subrInteger(int, Cell*) { raiseError(errProgrammed, "subrInteger is not built yet"); }
Cell subrFloor(int, Cell*) { raiseError(errProgrammed, "subrFloor is not built yet"); }
Cell subrCeil(int, Cell*) { raiseError(errProgrammed, "subrCeil is not built yet"); }

