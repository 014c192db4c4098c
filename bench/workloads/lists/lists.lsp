; quorvin-switches: -h16000000
; BENCH-SIZE rounds of: build a list of 100000 small integers, reverse it
; into a fresh list, sum that. Element I of round R is (I + R) mod 1000.
(SETQ BUILD '(LAMBDA (M R)
  (SLET ((L NIL) (I 0))
    (LOOP (UNTIL (= I M) L)
          (SETQ L (CONS (REM (+ I R) 1000) L))
          (SETQ I (+ I 1))))))

(SETQ REV '(LAMBDA (L)
  (SLET ((ACC NIL))
    (LOOP (UNTIL (NULL L) ACC)
          (SETQ ACC (CONS (CAR L) ACC))
          (SETQ L (CDR L))))))

(SETQ SUM '(LAMBDA (L)
  (SLET ((S 0))
    (LOOP (UNTIL (NULL L) S)
          (SETQ S (+ S (CAR L)))
          (SETQ L (CDR L))))))

(SETQ ROUND 0)
(SETQ TOTAL 0)
(LOOP (UNTIL (= ROUND BENCH-SIZE))
      (SETQ TOTAL (REM (+ TOTAL (SUM (REV (BUILD 100000 ROUND)))) 1000000007))
      (SETQ ROUND (+ ROUND 1)))
(PRINTC "checksum " TOTAL)
(ERROR 0)
