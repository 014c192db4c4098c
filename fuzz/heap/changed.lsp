; A form that takes its own list cell out of the list it is read from (SKIP
; joins the cell before it to the cell after it), in each walk that goes on
; in the list evaluator after a change of the code: a lambda's body, PROGN,
; AND, OR, a clause of COND, COND's tests, LET's body, a call's arguments,
; LOOP, UNTIL's forms.
; Once the walk has gone past it, nothing holds that cell or the form in it,
; and the list evaluator lets them go: the cells GR makes next collect
; without them.
(SETQ GR '(LAMBDA () (SETQ LL NIL) (SETQ II 0) (LOOP (UNTIL (= II 6) II) (SETQ LL (CONS II LL)) (SETQ II (+ II 1)))))
(SETQ SKIP '(LAMBDA (C) (RPLACD C (CDDR C))))
(SETQ B1 '(LAMBDA () (GR) (SKIP (CDDR B1)) (GR) 1))
(B1)
(SETQ P1 '(LAMBDA () (PROGN (GR) (SKIP (CDR (CAR (CDDR P1)))) (GR) 2)))
(P1)
(SETQ A1 '(LAMBDA () (AND (GR) (SKIP (CDR (CAR (CDDR A1)))) (GR) 3)))
(A1)
(SETQ O1 '(LAMBDA () (OR NIL (NULL (SKIP (CDR (CAR (CDDR O1))))) (GR) 4)))
(O1)
(SETQ C1 '(LAMBDA () (COND ((GR) (SKIP (CAR (CDR (CAR (CDDR C1))))) (GR) 5))))
(C1)
(SETQ C2 '(LAMBDA () (COND (NIL) ((NULL (SKIP (CDR (CAR (CDDR C2)))))) ((GR) 6))))
(C2)
(SETQ L1 '(LAMBDA () (LET ((A 7)) (GR) (SKIP (CDDR (CAR (CDDR L1)))) (GR) A)))
(L1)
(SETQ TWO '(LAMBDA (A B) (CONS B A)))
(SETQ G1 '(LAMBDA () (TWO (SKIP (CAR (CDDR G1))) (GR))))
(G1)
(SETQ G2 '(LAMBDA () (LIST (SKIP (CAR (CDDR G2))) (GR))))
(G2)
(SETQ K1 '(LAMBDA () (SETQ KK 0) (LOOP (SETQ KK (+ KK 1)) (UNTIL (> KK 2) KK) (SKIP (CDDR (CAR (CDR (CDDR K1))))) (GR))))
(K1)
(SETQ U1 '(LAMBDA () (LOOP (UNTIL T (GR) (SKIP (CDDR (CADR (CAR (CDDR U1))))) (GR) 8))))
(U1)
(LIST B1 P1 A1 O1 C1 C2 L1 G1 G2 K1 U1)
