; quorvin-switches: -h262144
; Dividing by two on lists, iteratively: a number is a list of that many
; NILs, and halving keeps every other element. BENCH-SIZE rounds of four
; halvings of a list of 200, adding up the lengths of the halves.
(SETQ CREATE-N '(LAMBDA (N)
  (SLET ((A NIL))
    (LOOP (UNTIL (= N 0) A)
          (SETQ A (CONS NIL A))
          (SETQ N (- N 1))))))

(SETQ ITERATIVE-DIV2 '(LAMBDA (L)
  (SLET ((A NIL))
    (LOOP (UNTIL (NULL L) A)
          (SETQ A (CONS (CAR L) A))
          (SETQ L (CDDR L))))))

(SETQ L200 (CREATE-N 200))
(SETQ ROUND 0)
(SETQ TOTAL 0)
(LOOP (UNTIL (= ROUND BENCH-SIZE))
      (SETQ TOTAL (+ TOTAL (LENGTH (ITERATIVE-DIV2 L200))))
      (SETQ TOTAL (+ TOTAL (LENGTH (ITERATIVE-DIV2 L200))))
      (SETQ TOTAL (+ TOTAL (LENGTH (ITERATIVE-DIV2 L200))))
      (SETQ TOTAL (REM (+ TOTAL (LENGTH (ITERATIVE-DIV2 L200))) 1000000007))
      (SETQ ROUND (+ ROUND 1)))
(PRINTC "checksum " TOTAL)
(ERROR 0)
