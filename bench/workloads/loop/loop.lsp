; quorvin-switches: -h262144
; A tight LOOP over LET variables: the sum of 3I for I below BENCH-SIZE,
; modulo 1000003, with a LET binding in every iteration.
(SETQ RUN '(LAMBDA (COUNT)
  (LET ((I 0) (S 0))
    (LOOP (UNTIL (= I COUNT) S)
          (LET ((J (* I 3)))
            (SETQ S (REM (+ S J) 1000003)))
          (SETQ I (+ I 1))))))

(PRINTC "checksum " (RUN BENCH-SIZE))
(ERROR 0)
