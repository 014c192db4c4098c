; quorvin-switches: -h262144 -s1000000
; Symbolic derivatives dispatched through property lists: the operator of
; each expression carries, under DDERIV, the function that derives it.
; BENCH-SIZE rounds of five derivatives of one polynomial; the checksum adds
; up the number of atoms and pairs of every answer.
(SETQ DERIV-LIST '(LAMBDA (A)
  (IF (NULL A) NIL (CONS (DDERIV (CAR A)) (DERIV-LIST (CDR A))))))

(SETQ DERIV-AUX-LIST '(LAMBDA (A)
  (IF (NULL A) NIL (CONS (LIST '/ (DDERIV (CAR A)) (CAR A)) (DERIV-AUX-LIST (CDR A))))))

(SETQ DERIV-PLUS '(LAMBDA (A) (CONS '+ (DERIV-LIST A))))
(SETQ DERIV-MINUS '(LAMBDA (A) (CONS '- (DERIV-LIST A))))
(SETQ DERIV-TIMES '(LAMBDA (A) (LIST '* (CONS '* A) (CONS '+ (DERIV-AUX-LIST A)))))
(SETQ DERIV-DIVIDE '(LAMBDA (A)
  (LIST '- (LIST '/ (DDERIV (CAR A)) (CADR A))
           (LIST '/ (CAR A) (LIST '* (CADR A) (CADR A) (DDERIV (CADR A)))))))

(PUT '+ 'DDERIV 'DERIV-PLUS)
(PUT '- 'DDERIV 'DERIV-MINUS)
(PUT '* 'DDERIV 'DERIV-TIMES)
(PUT '/ 'DDERIV 'DERIV-DIVIDE)

(SETQ DDERIV '(LAMBDA (A)
  (IF (ATOM A)
      (IF (EQ A 'X) 1 0)
      (SLET ((FN (GET (CAR A) 'DDERIV)))
        (IF FN (FN (CDR A)) 'ERROR)))))

(SETQ TREE-SIZE '(LAMBDA (E)
  (IF (ATOM E) 1 (+ 1 (TREE-SIZE (CAR E)) (TREE-SIZE (CDR E))))))

(SETQ EXPRESSION '(+ (* 3 X X) (* A X X) (* B X) 5 (/ X (+ X 1)) (- X 2)))
(SETQ ROUND 0)
(SETQ TOTAL 0)
(LOOP (UNTIL (= ROUND BENCH-SIZE))
      (SETQ K 0)
      (LOOP (UNTIL (= K 5))
            (SETQ TOTAL (+ TOTAL (TREE-SIZE (DDERIV EXPRESSION))))
            (SETQ K (+ K 1)))
      (SETQ TOTAL (REM TOTAL 1000000007))
      (SETQ ROUND (+ ROUND 1)))
(PRINTC "checksum " TOTAL)
(ERROR 0)
