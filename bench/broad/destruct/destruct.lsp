; quorvin-switches: -h262144
; Destructive list operations: a list of ten lists is grown, cut and spliced
; in place with RPLACA, RPLACD and a hand-written NCONC, 600 steps with
; pieces of 50 elements a round. BENCH-SIZE rounds; the checksum adds up the
; lengths of the ten lists and the numbers they hold after each round.
(SETQ MAKE-NILS '(LAMBDA (K)
  (SLET ((A NIL))
    (LOOP (UNTIL (= K 0) A)
          (SETQ A (CONS NIL A))
          (SETQ K (- K 1))))))

(SETQ LAST-PAIR '(LAMBDA (P)
  (LOOP (UNTIL (NULL (CDR P)) P)
        (SETQ P (CDR P)))))

(SETQ NCONC2 '(LAMBDA (P Q)
  (IF (NULL P) Q (PROGN (RPLACD (LAST-PAIR P) Q) P))))

;; Walks to the middle of a list (the cdr taken half its length times),
;; writing V into every element it passes; the pair reached, NIL for the
;; empty list, which has no pair to splice onto.
(SETQ MARK-HALF '(LAMBDA (P V)
  (SLET ((J (/ (LENGTH P) 2)))
    (LOOP (UNTIL (= J 0) P)
          (RPLACA P V)
          (SETQ J (- J 1))
          (SETQ P (CDR P))))))

;; Cuts the list in the car of the pair Q after half its length, writing V
;; into the elements kept; the part cut off (NIL when none is kept).
(SETQ CUT-HALF '(LAMBDA (Q V)
  (SLET ((K (/ (LENGTH (CAR Q)) 2)))
    (IF (= K 0)
        (PROGN (RPLACA Q NIL) (CAR Q))
        (SLET ((J K) (A (CAR Q)))
          (LOOP (UNTIL (= J 1) (SLET ((REST (CDR A))) (RPLACD A NIL) REST))
                (RPLACA A V)
                (SETQ J (- J 1))
                (SETQ A (CDR A))))))))

(SETQ DESTRUCTIVE '(LAMBDA (N M)
  (SLET ((L (MAKE-NILS 10)) (I N))
    (LOOP (UNTIL (= I 0) L)
          (IF (NULL (CAR L))
              (SLET ((LL L))
                (LOOP (UNTIL (NULL LL))
                      (OR (CAR LL) (RPLACA LL (CONS NIL NIL)))
                      (NCONC2 (CAR LL) (MAKE-NILS M))
                      (SETQ LL (CDR LL))))
              (SLET ((L1 L) (L2 (CDR L)))
                (LOOP (UNTIL (NULL L2))
                      (SLET ((MID (MARK-HALF (CAR L2) I)) (TAIL (CUT-HALF L1 I)))
                        (IF MID (RPLACD MID TAIL)))
                      (SETQ L1 (CDR L1))
                      (SETQ L2 (CDR L2)))))
          (SETQ I (- I 1))))))

(SETQ TALLY '(LAMBDA (L)
  (SLET ((S 0) (P NIL))
    (LOOP (UNTIL (NULL L) S)
          (SETQ P (CAR L))
          (LOOP (UNTIL (NULL P))
                (SETQ S (+ S 1))
                (IF (NUMBERP (CAR P)) (SETQ S (+ S (CAR P))))
                (SETQ P (CDR P)))
          (SETQ L (CDR L))))))

(SETQ ROUND 0)
(SETQ TOTAL 0)
(LOOP (UNTIL (= ROUND BENCH-SIZE))
      (SETQ TOTAL (REM (+ TOTAL (TALLY (DESTRUCTIVE 600 50))) 1000000007))
      (SETQ ROUND (+ ROUND 1)))
(PRINTC "checksum " TOTAL)
(ERROR 0)
