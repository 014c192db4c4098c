; 300000 fresh lambdas, each called twice: prepared, then dropped.
(SETQ I 0)
(LOOP (SETQ G (LIST 'LAMBDA '(X) (LIST 'COND (LIST (LIST '= 'X I) (LIST '+ 'X 1)) '(T X)))) (G I) (G 0) (SETQ I (+ I 1)) (UNTIL (= I 300000) I))
