; Every op of two arguments as the root of a pure tree whose last argument
; makes a cell, (OP X (CONS Y 0)): the cell is made after the tree's steps,
; and an interrupt at those steps shows the frames the list evaluator has.
(BACKTRACE 1000)
(SETQ OPS '(+ - * REM / < > <= >= = <> EQ CONS RPLACA RPLACD EQL EQUAL ASSOC GET))
(SETQ TRY '(LAMBDA (OPS) (LOOP (UNTIL (NULL OPS) 'DONE) (SETQ FN (LIST 'LAMBDA '(X Y) (LIST (CAR OPS) 'X '(CONS Y 0)))) (PRINT (LIST (ERRORSET (FN 3 4)) (ERRORSET (FN (LIST 1 2) 4)) (ERRORSET (FN 'S 4)))) (SETQ OPS (CDR OPS)))))
(TRY OPS)
