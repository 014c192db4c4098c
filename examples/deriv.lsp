; Symbolic differentiation of sums and products, with simplification.
; (DERIV '(+ (* X X) (* 3 X)) 'X) gives (+ (+ X X) 3).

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

(SETQ DERIV '(LAMBDA (E X)
  (COND ((NUMBERP E) 0)
        ((SYMBOLP E) (IF (EQ E X) 1 0))
        ((EQ (CAR E) '+)
         (MAKE-SUM (DERIV (CADR E) X) (DERIV (CAR (CDDR E)) X)))
        ((EQ (CAR E) '*)
         (MAKE-SUM (MAKE-PRODUCT (CADR E) (DERIV (CAR (CDDR E)) X))
                   (MAKE-PRODUCT (DERIV (CADR E) X) (CAR (CDDR E)))))
        (T (ERROR "Unknown operator in DERIV")))))
