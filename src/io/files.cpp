// Placeholder until this part of the library is built.
#include "io/io.h"
#include "eval/eval.h"

// Answers the file and output built-ins with an errProgrammed error whose message names the
// function called, without looking at the arguments or touching a stream.
Cell subrOpen(int, Cell*) { raiseError(errProgrammed, "subrOpen is not built yet"); }
Cell subrClose(int, Cell*) { raiseError(errProgrammed, "subrClose is not built yet"); }
Cell subrRead(int, Cell*) { raiseError(errProgrammed, "subrRead is not built yet"); }
Cell subrReadline(int, Cell*) { raiseError(errProgrammed, "subrReadline is not built yet"); }
Cell subrFlush(int, Cell*) { raiseError(errProgrammed, "subrFlush is not built yet"); }
// The argument list arrives unevaluated and stays so, which means side effects in the argument
// forms do not happen.
Cell fsubrPrin(Cell) { raiseError(errProgrammed, "fsubrPrin is not built yet"); }
Cell fsubrPrinc(Cell) { raiseError(errProgrammed, "fsubrPrinc is not built yet"); }
Cell fsubrPrint(Cell) { raiseError(errProgrammed, "fsubrPrint is not built yet"); }
Cell fsubrPrintc(Cell) { raiseError(errProgrammed, "fsubrPrintc is not built yet"); }

