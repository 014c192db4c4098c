; quorvin-switches: -h262144
; Symbolic differentiation of sums and products with simplification.
; BENCH-SIZE rounds: differentiate each of two expressions twice with
; respect to X and add up the weights of the four results (a number weighs
; its value, a symbol 1, a pair 1 plus its car and cdr, NIL nothing).
(SETQ MAKE-SUM '(LAMBDA (A B)
  (COND ((AND (NUMBERP A) (NUMBERP B)) (+ A B))
        ((EQUAL A 0) B)
        ((EQUAL B 0) A)
        (T (LIST '+ A B)))))

(SETQ MAKE-PRODUCT '(LAMBDA (A B)
  (COND ((AND (NUMBERP A) (NUMBERP B)) (* A B))
        ((OR (EQUAL A 0) (EQUAL B 0)) 0)
        ((EQUAL A 1) B)
        ((EQUAL B 1) A)
        (T (LIST '* A B)))))

(SETQ DERIV '(LAMBDA (E V)
  (COND ((NUMBERP E) 0)
        ((SYMBOLP E) (IF (EQ E V) 1 0))
        ((EQ (CAR E) '+)
         (MAKE-SUM (DERIV (CADR E) V) (DERIV (CAR (CDDR E)) V)))
        (T
         (MAKE-SUM (MAKE-PRODUCT (CADR E) (DERIV (CAR (CDDR E)) V))
                   (MAKE-PRODUCT (DERIV (CADR E) V) (CAR (CDDR E))))))))

(SETQ WEIGHT '(LAMBDA (E)
  (COND ((NULL E) 0)
        ((NUMBERP E) E)
        ((SYMBOLP E) 1)
        (T (+ 1 (WEIGHT (CAR E)) (WEIGHT (CDR E)))))))

(SETQ E1 '(+ (* 3 (* X X)) (+ (* A (* X X)) (+ (* B X) 5))))
(SETQ E2 '(* (+ (* 3 X) 1) (* (+ X A) (+ (* X (* X X)) (* B X)))))

(SETQ ROUND-WEIGHT '(LAMBDA ()
  (SLET ((D1 (DERIV E1 'X)) (D2 (DERIV E2 'X)))
    (+ (WEIGHT D1) (WEIGHT (DERIV D1 'X)) (WEIGHT D2) (WEIGHT (DERIV D2 'X))))))

(SETQ ROUND 0)
(SETQ TOTAL 0)
(LOOP (UNTIL (= ROUND BENCH-SIZE))
      (SETQ TOTAL (REM (+ TOTAL (ROUND-WEIGHT)) 1000000007))
      (SETQ ROUND (+ ROUND 1)))
(PRINTC "checksum " TOTAL)
(ERROR 0)
