; 300000 fresh lambdas, each made, called once and dropped.
(SETQ I 0)
(LOOP (SETQ G (LIST 'LAMBDA NIL (LIST 'IF T (LIST '+ I 1) 2))) (G) (SETQ I (+ I 1)) (UNTIL (= I 300000) I))
