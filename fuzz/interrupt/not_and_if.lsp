; NOT of a leaf of every op that makes no cell, and IF and COND whose test
; is computed in place with a constant or a variable to give: each writes
; its frames for an interrupt at the last of its steps in its own way.
(BACKTRACE 1000)
(PUT 'S 'K 5)
(SETQ N1 '(LAMBDA (X Y) (LIST (NOT (< X Y)) (NOT (> X Y)) (NOT (<= X Y)) (NOT (>= X Y)) (NOT (= X Y)) (NOT (<> X Y)) (NOT (ZEROP X)) (NOT (ONEP X)) (NOT (MINUSP X)) (NOT (EQ X Y)) (NOT (NOT X)) (NOT (ATOM X)) (NOT (NUMBERP X)) (NOT (SYMBOLP X)) (NOT (EQL X Y)) (NOT (EQUAL X Y)))))
(N1 1 2)
(SETQ N2 '(LAMBDA (L) (LIST (NOT (CAR L)) (NOT (CDR L)) (NOT (CAAR L)) (NOT (CADR L)) (NOT (CDAR L)) (NOT (CDDR L)) (NOT (GET 'S 'K)))))
(N2 '((1 2) 3 4))
(SETQ I1 '(LAMBDA (X Y L) (LIST (IF (CAR L) 1 2) (IF (EQ X Y) X Y) (IF (EQ (CAR L) Y) 1 2) (IF (NOT X) 1 2) (IF (< (CAR L) Y) 1 2) (IF (> X Y) 1 2) (IF (> (CAR L) Y) 1 2) (IF (= X Y) 1 2) (IF (= (CAR L) Y) 1 2) (COND ((EQ X X) Y) (T X)))))
(I1 1 2 '(1))
(SETQ A1 '(LAMBDA (X P K) (LIST (AND X 'Q) (OR NIL 'Q) (AND X (< X 2) 'R) (NOT (GET P K)))))
(A1 1 'S 'K)
