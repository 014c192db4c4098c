; Recursions that make a fresh Integer at every level: double recursion,
; three-argument recursion, Ackermann, McCarthy 91, and recursions that
; build lists. Each runs out of heap at every allocation in turn.
(SETQ FIB '(LAMBDA (N) (IF (< N 2) N (+ (FIB (- N 1)) (FIB (- N 2))))))
(FIB 9)
(SETQ TAK '(LAMBDA (X Y Z) (IF (NOT (< Y X)) Z (TAK (TAK (- X 1) Y Z) (TAK (- Y 1) Z X) (TAK (- Z 1) X Y)))))
(TAK 6 3 1)
(SETQ ACK '(LAMBDA (M N) (COND ((ZEROP M) (+ N 1)) ((ZEROP N) (ACK (- M 1) 1)) (T (ACK (- M 1) (ACK M (- N 1)))))))
(ACK 2 2)
(SETQ M91 '(LAMBDA (N) (IF (> N 100) (- N 10) (M91 (M91 (+ N 11))))))
(M91 95)
(SETQ UPTO '(LAMBDA (I N) (IF (> I N) NIL (CONS (* I I) (UPTO (+ I 1) N)))))
(UPTO 1 12)
(SETQ SUMS '(LAMBDA (L) (IF L (+ (CAR L) (SUMS (CDR L))) 0)))
(SUMS (UPTO 1 10))
(SETQ PAIRS '(LAMBDA (L) (IF (CDR L) (CONS (LIST (CAR L) (- (CADR L) (CAR L))) (PAIRS (CDR L))))))
(PAIRS (UPTO 1 8))
(SETQ NEST '(LAMBDA (N) (LET ((A (+ N 1)) (B (* N 2))) (IF (ZEROP N) (LIST A B) (CONS (- B A) (NEST (- N 1)))))))
(NEST 6)
