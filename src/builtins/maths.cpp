// Placeholder until this part of the library is built.
#include "builtins/builtins.h"
#include "eval/eval.h"

Cell subrSqrt(int, Cell*) { raiseError(errProgrammed, "subrSqrt is not built yet"); }
Cell subrSin(int, Cell*) { raiseError(errProgrammed, "subrSin is not built yet"); }
Cell subrCos(int, Cell*) { raiseError(errProgrammed, "subrCos is not built yet"); }
Cell subrTan(int, Cell*) { raiseError(errProgrammed, "subrTan is not built yet"); }
Cell subrAsin(int, Cell*) { raiseError(errProgrammed, "subrAsin is not built yet"); }
Cell subrAcos(int, Cell*) { raiseError(errProgrammed, "subrAcos is not built yet"); }
Cell subrAtan(int, Cell*) { raiseError(errProgrammed, "subrAtan is not built yet"); }
Cell subrLog(int, Cell*) { raiseError(errProgrammed, "subrLog is not built yet"); }
Cell subrLn(int, Cell*) { raiseError(errProgrammed, "subrLn is not built yet"); }
Cell subrExp(int, Cell*) { raiseError(errProgrammed, "subrExp is not built yet"); }
Cell subrPower(int, Cell*) { raiseError(errProgrammed, "subrPower is not built yet"); }
Cell subrRandom(int, Cell*) { raiseError(errProgrammed, "subrRandom is not built yet"); }
void initFloatingPoint() {}

