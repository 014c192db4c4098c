// Placeholder until this part of the library is built.
#include "builtins/builtins.h"
#include "eval/eval.h"

Cell subrEq(int, Cell*) { raiseError(errProgrammed, "subrEq is not built yet"); }
Cell subrEql(int, Cell*) { raiseError(errProgrammed, "subrEql is not built yet"); }
Cell subrEqual(int, Cell*) { raiseError(errProgrammed, "subrEqual is not built yet"); }
Cell subrCons(int, Cell*) { raiseError(errProgrammed, "subrCons is not built yet"); }
Cell subrNot(int, Cell*) { raiseError(errProgrammed, "subrNot is not built yet"); }
Cell subrBnot(int, Cell*) { raiseError(errProgrammed, "subrBnot is not built yet"); }
Cell subrBand(int, Cell*) { raiseError(errProgrammed, "subrBand is not built yet"); }
Cell subrBor(int, Cell*) { raiseError(errProgrammed, "subrBor is not built yet"); }
Cell subrCar(int, Cell*) { raiseError(errProgrammed, "subrCar is not built yet"); }
Cell subrCdr(int, Cell*) { raiseError(errProgrammed, "subrCdr is not built yet"); }
Cell subrCaar(int, Cell*) { raiseError(errProgrammed, "subrCaar is not built yet"); }
Cell subrCadr(int, Cell*) { raiseError(errProgrammed, "subrCadr is not built yet"); }
Cell subrCdar(int, Cell*) { raiseError(errProgrammed, "subrCdar is not built yet"); }
Cell subrCddr(int, Cell*) { raiseError(errProgrammed, "subrCddr is not built yet"); }
Cell subrRplaca(int, Cell*) { raiseError(errProgrammed, "subrRplaca is not built yet"); }
Cell subrRplacd(int, Cell*) { raiseError(errProgrammed, "subrRplacd is not built yet"); }
Cell subrLength(int, Cell*) { raiseError(errProgrammed, "subrLength is not built yet"); }
Cell subrAtom(int, Cell*) { raiseError(errProgrammed, "subrAtom is not built yet"); }
Cell subrSymbolp(int, Cell*) { raiseError(errProgrammed, "subrSymbolp is not built yet"); }
Cell subrNumberp(int, Cell*) { raiseError(errProgrammed, "subrNumberp is not built yet"); }
Cell subrListp(int, Cell*) { raiseError(errProgrammed, "subrListp is not built yet"); }
Cell subrStringp(int, Cell*) { raiseError(errProgrammed, "subrStringp is not built yet"); }
Cell subrSubrp(int, Cell*) { raiseError(errProgrammed, "subrSubrp is not built yet"); }
Cell subrFsubrp(int, Cell*) { raiseError(errProgrammed, "subrFsubrp is not built yet"); }
Cell subrMember(int, Cell*) { raiseError(errProgrammed, "subrMember is not built yet"); }
Cell subrAssoc(int, Cell*) { raiseError(errProgrammed, "subrAssoc is not built yet"); }

