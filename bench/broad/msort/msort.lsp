; quorvin-switches: -h1000000 -s1000000
; Merge sort of a list of 2000 pseudo-random numbers (X := (75 X + 74) mod
; 65537, seeded with the round): split by taking elements in turn, sort the
; halves, merge them into a list built front to back. BENCH-SIZE rounds; the
; checksum adds up each element of the sorted list times its position.
(SETQ RANDOM-LIST '(LAMBDA (K X)
  (SLET ((A NIL))
    (LOOP (UNTIL (= K 0) A)
          (SETQ X (REM (+ (* X 75) 74) 65537))
          (SETQ A (CONS X A))
          (SETQ K (- K 1))))))

(SETQ MERGE '(LAMBDA (A B)
  (SLET ((HEAD (CONS NIL NIL)) (LAST HEAD))
    (LOOP (UNTIL (OR (NULL A) (NULL B)))
          (IF (<= (CAR A) (CAR B))
              (PROGN (RPLACD LAST A) (SETQ LAST A) (SETQ A (CDR A)))
              (PROGN (RPLACD LAST B) (SETQ LAST B) (SETQ B (CDR B)))))
    (RPLACD LAST (IF (NULL A) B A))
    (CDR HEAD))))

(SETQ MSORT '(LAMBDA (L)
  (IF (NULL (CDR L))
      L
      (SLET ((ODD NIL) (EVEN NIL))
        (LOOP (UNTIL (NULL L))
              (SETQ ODD (CONS (CAR L) ODD))
              (SETQ L (CDR L))
              (IF L (PROGN (SETQ EVEN (CONS (CAR L) EVEN)) (SETQ L (CDR L)))))
        (MERGE (MSORT ODD) (MSORT EVEN))))))

(SETQ WEIGH '(LAMBDA (L)
  (SLET ((S 0) (I 1))
    (LOOP (UNTIL (NULL L) S)
          (SETQ S (REM (+ S (* I (CAR L))) 1000000007))
          (SETQ I (+ I 1))
          (SETQ L (CDR L))))))

(SETQ ROUND 0)
(SETQ TOTAL 0)
(LOOP (UNTIL (= ROUND BENCH-SIZE))
      (SETQ TOTAL (REM (+ TOTAL (WEIGH (MSORT (RANDOM-LIST 2000 ROUND)))) 1000000007))
      (SETQ ROUND (+ ROUND 1)))
(PRINTC "checksum " TOTAL)
(ERROR 0)
