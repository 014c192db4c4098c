; 100000 fresh lambdas holding a LOOP, each called once.
(SETQ I 0)
(LOOP (SETQ G (LIST 'LAMBDA '(N) (LIST 'LOOP '(SETQ N (- N 1)) '(UNTIL (< N 0) N)))) (G 3) (SETQ I (+ I 1)) (UNTIL (= I 100000) I))
