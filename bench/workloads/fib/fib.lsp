; quorvin-switches: -h262144
; Naive recursive Fibonacci of BENCH-SIZE.
(SETQ FIB '(LAMBDA (N)
  (IF (< N 2) N (+ (FIB (- N 1)) (FIB (- N 2))))))

(PRINTC "checksum " (FIB BENCH-SIZE))
(ERROR 0)
