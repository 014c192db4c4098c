; 100000 rounds of a call and a change of the lambda's body.
(SETQ F '(LAMBDA () (IF T 1 2)))
(SETQ I 0)
(LOOP (F) (RPLACA (CDDR F) '(IF T 1 2)) (SETQ I (+ I 1)) (UNTIL (= I 100000) I))
