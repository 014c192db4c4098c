; 100000 rounds of three calls of G and a PUT on a pair G was read from,
; with a second lambda H called alongside.
(SETQ G '(LAMBDA (X) (COND ((= X 0) 'ZERO) (T (+ X 1)))))
(SETQ H '(LAMBDA (X) (* X 2)))
(SETQ P (CDR G))
(SETQ I 0)
(LOOP (G I) (G 0) (H (G 1)) (RPLACD (CDDR G) NIL) (SETQ I (+ I 1)) (UNTIL (= I 100000) I))
