; quorvin-switches: -h262144 -s1000000
; Ackermann's function: BENCH-SIZE rounds of (ACK 2 R) for R from 0 to 19
; and one (ACK 3 5), adding up the answers.
(SETQ ACK '(LAMBDA (M N)
  (COND ((= M 0) (+ N 1))
        ((= N 0) (ACK (- M 1) 1))
        (T (ACK (- M 1) (ACK M (- N 1)))))))

(SETQ ROUND 0)
(SETQ TOTAL 0)
(LOOP (UNTIL (= ROUND BENCH-SIZE))
      (SETQ R 0)
      (LOOP (UNTIL (= R 20))
            (SETQ TOTAL (+ TOTAL (ACK 2 R)))
            (SETQ R (+ R 1)))
      (SETQ TOTAL (REM (+ TOTAL (ACK 3 5)) 1000000007))
      (SETQ ROUND (+ ROUND 1)))
(PRINTC "checksum " TOTAL)
(ERROR 0)
