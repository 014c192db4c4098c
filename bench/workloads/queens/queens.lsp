; quorvin-switches: -h262144
; Counts the solutions of the eight queens problem (92), BENCH-SIZE times,
; summed. PLACED holds the columns of the queens placed so far, latest first.
(SETQ SAFE '(LAMBDA (COL PLACED DIST)
  (COND ((NULL PLACED) T)
        ((= COL (CAR PLACED)) NIL)
        ((= (ABS (- COL (CAR PLACED))) DIST) NIL)
        (T (SAFE COL (CDR PLACED) (+ DIST 1))))))

(SETQ PLACE '(LAMBDA (ROW N PLACED)
  (IF (= ROW N)
      1
      (SLET ((COL 0) (FOUND 0))
        (LOOP (UNTIL (= COL N) FOUND)
              (IF (SAFE COL PLACED 1)
                  (SETQ FOUND (+ FOUND (PLACE (+ ROW 1) N (CONS COL PLACED)))))
              (SETQ COL (+ COL 1)))))))

(SETQ ROUND 0)
(SETQ TOTAL 0)
(LOOP (UNTIL (= ROUND BENCH-SIZE))
      (SETQ TOTAL (+ TOTAL (PLACE 0 8 NIL)))
      (SETQ ROUND (+ ROUND 1)))
(PRINTC "checksum " TOTAL)
(ERROR 0)
