; quorvin-switches: -h262144 -S262144
; BENCH-SIZE rounds: round R concatenates 62 words taken cyclically from
; WORDS, starting at word R mod 5, then takes the 3-byte substring at every
; position, adding up their lengths and counting those equal to "aep".
(SETQ WORDS '("alpha" "beta" "gamma" "delta" "epsilon"))

(SETQ BUILD '(LAMBDA (R)
  (SLET ((W WORDS) (K 0) (S ""))
    (LOOP (UNTIL (= K (REM R 5)))
          (SETQ W (CDR W))
          (SETQ K (+ K 1)))
    (SETQ K 0)
    (LOOP (UNTIL (= K 62) S)
          (IF (NULL W) (SETQ W WORDS))
          (SETQ S (CONCAT S (CAR W)))
          (SETQ W (CDR W))
          (SETQ K (+ K 1))))))

(SETQ SCAN '(LAMBDA (S)
  (SLET ((I 0) (LEN (STRLEN S)) (SUM 0) (PIECE NIL))
    (LOOP (UNTIL (= I LEN) SUM)
          (SETQ PIECE (SUBSTRING S I 3))
          (SETQ SUM (+ SUM (STRLEN PIECE)))
          (IF (STRING= PIECE "aep") (SETQ SUM (+ SUM 1000)))
          (SETQ I (+ I 1))))))

(SETQ ROUND 0)
(SETQ TOTAL 0)
(LOOP (UNTIL (= ROUND BENCH-SIZE))
      (SETQ TOTAL (REM (+ TOTAL (SCAN (BUILD ROUND))) 1000000007))
      (SETQ ROUND (+ ROUND 1)))
(PRINTC "checksum " TOTAL)
(ERROR 0)
