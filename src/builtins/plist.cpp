// Placeholder until this part of the library is built.
#include "builtins/builtins.h"
#include "eval/eval.h"

Cell subrPut(int, Cell*) { raiseError(errProgrammed, "subrPut is not built yet"); }
Cell subrGet(int, Cell*) { raiseError(errProgrammed, "subrGet is not built yet"); }
Cell subrRemprop(int, Cell*) { raiseError(errProgrammed, "subrRemprop is not built yet"); }
Cell subrPlist(int, Cell*) { raiseError(errProgrammed, "subrPlist is not built yet"); }
Cell subrOblist(int, Cell*) { raiseError(errProgrammed, "subrOblist is not built yet"); }

