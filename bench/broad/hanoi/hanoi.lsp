; quorvin-switches: -h262144
; BENCH-SIZE rounds of the towers of Hanoi with 16 disks. A peg is a pair
; whose car is its stack of disks (a list, smallest first); every move takes
; the top disk off one stack and puts it on another. The checksum folds in
; every disk moved and the disks on the target peg at the end of a round.
(SETQ MOVE-DISK '(LAMBDA (FROM TO)
  (SLET ((D (CAR (CAR FROM))))
    (RPLACA FROM (CDR (CAR FROM)))
    (RPLACA TO (CONS D (CAR TO)))
    (SETQ SUM (REM (+ (* SUM 3) D) 1000003)))))

(SETQ HANOI '(LAMBDA (K FROM TO VIA)
  (IF (> K 0)
      (PROGN (HANOI (- K 1) FROM VIA TO)
             (MOVE-DISK FROM TO)
             (HANOI (- K 1) VIA TO FROM)))))

(SETQ TOWER '(LAMBDA (K)
  (SLET ((S NIL))
    (LOOP (UNTIL (= K 0) S)
          (SETQ S (CONS K S))
          (SETQ K (- K 1))))))

(SETQ PEG-SUM '(LAMBDA (S)
  (SLET ((T0 0))
    (LOOP (UNTIL (NULL S) T0)
          (SETQ T0 (+ (* T0 2) (CAR S)))
          (SETQ S (CDR S))))))

(SETQ SUM 0)
(SETQ ROUND 0)
(SETQ TOTAL 0)
(LOOP (UNTIL (= ROUND BENCH-SIZE))
      (SETQ PA (CONS (TOWER 16) 'A))
      (SETQ PB (CONS NIL 'B))
      (SETQ PC (CONS NIL 'C))
      (HANOI 16 PA PB PC)
      (SETQ TOTAL (REM (+ TOTAL SUM (PEG-SUM (CAR PB))) 1000000007))
      (SETQ ROUND (+ ROUND 1)))
(PRINTC "checksum " TOTAL)
(ERROR 0)
