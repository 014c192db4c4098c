; quorvin-switches: -h262144
; A table kept as an association list: 100 keys (symbols K0 to K99, made
; once), 2000 updates a round, each of the key X mod 100 with X := (75 X +
; 74) mod 65537: ASSOC finds the key's pair and its count goes up by one,
; or a new pair goes in front. BENCH-SIZE rounds, each with a fresh table;
; the checksum adds up the count each key reaches as it is met, and the
; number of keys in each round's table.
(SETQ MAKE-KEYS '(LAMBDA (K)
  (SLET ((A NIL))
    (LOOP (UNTIL (= K 0) A)
          (SETQ K (- K 1))
          (SETQ A (CONS (SYMBOL (CONCAT "K" (STRING K))) A))))))

(SETQ NTH-KEY '(LAMBDA (K W)
  (LOOP (UNTIL (= K 0) (CAR W))
        (SETQ W (CDR W))
        (SETQ K (- K 1)))))

(SETQ FILL-TABLE '(LAMBDA (K X SUM)
  (SLET ((TABLE NIL) (KEY NIL) (ENTRY NIL))
    (LOOP (UNTIL (= K 0))
          (SETQ X (REM (+ (* X 75) 74) 65537))
          (SETQ KEY (NTH-KEY (REM X 100) KEYS))
          (SETQ ENTRY (ASSOC KEY TABLE))
          (IF ENTRY
              (RPLACD ENTRY (+ (CDR ENTRY) 1))
              (SETQ TABLE (CONS (SETQ ENTRY (CONS KEY 1)) TABLE)))
          (SETQ SUM (REM (+ SUM (CDR ENTRY)) 1000000007))
          (SETQ K (- K 1)))
    (REM (+ SUM (LENGTH TABLE)) 1000000007))))

(SETQ KEYS (MAKE-KEYS 100))
(SETQ ROUND 0)
(SETQ TOTAL 0)
(LOOP (UNTIL (= ROUND BENCH-SIZE))
      (SETQ TOTAL (FILL-TABLE 2000 ROUND TOTAL))
      (SETQ ROUND (+ ROUND 1)))
(PRINTC "checksum " TOTAL)
(ERROR 0)
