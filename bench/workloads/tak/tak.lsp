; quorvin-switches: -h262144
; Takeuchi's function: (TAK 18 12 6), which is 7, BENCH-SIZE times, summed.
(SETQ TAK '(LAMBDA (X Y Z)
  (IF (NOT (< Y X))
      Z
      (TAK (TAK (- X 1) Y Z) (TAK (- Y 1) Z X) (TAK (- Z 1) X Y)))))

(SETQ ROUND 0)
(SETQ TOTAL 0)
(LOOP (UNTIL (= ROUND BENCH-SIZE))
      (SETQ TOTAL (+ TOTAL (TAK 18 12 6)))
      (SETQ ROUND (+ ROUND 1)))
(PRINTC "checksum " TOTAL)
(ERROR 0)
