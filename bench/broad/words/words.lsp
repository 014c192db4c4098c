; quorvin-switches: -h262144 -S262144
; Counting words with TOKEN: a text of 500 words drawn from a vocabulary of
; 20 (word X := (75 X + 74) mod 65537, taken mod 20) is cut into its words
; once a round, and each word's count is kept on its symbol's property list
; under HITS. BENCH-SIZE rounds; the checksum adds up the count each word
; reaches as it is met.
(SETQ VOCABULARY '("ALPHA" "BRAVO" "CHARLIE" "DELTA" "ECHO" "FOXTROT" "GOLF" "HOTEL"
                   "INDIA" "JULIETT" "KILO" "LIMA" "MIKE" "NOVEMBER" "OSCAR" "PAPA"
                   "QUEBEC" "ROMEO" "SIERRA" "TANGO"))

(SETQ NTH-WORD '(LAMBDA (K W)
  (LOOP (UNTIL (= K 0) (CAR W))
        (SETQ W (CDR W))
        (SETQ K (- K 1)))))

(SETQ MAKE-TEXT '(LAMBDA (K)
  (SLET ((S "") (X 1))
    (LOOP (UNTIL (= K 0) S)
          (SETQ X (REM (+ (* X 75) 74) 65537))
          (SETQ S (CONCAT S (CONCAT (NTH-WORD (REM X 20) VOCABULARY) " ")))
          (SETQ K (- K 1))))))

(SETQ COUNT-WORDS '(LAMBDA (S SUM)
  (SLET ((W (TOKEN S)) (C NIL))
    (LOOP (UNTIL (NULL W) SUM)
          (SETQ C (GET W 'HITS))
          (SETQ C (IF C (+ C 1) 1))
          (PUT W 'HITS C)
          (SETQ SUM (REM (+ SUM C) 1000000007))
          (SETQ W (TOKEN S))))))

(SETQ TEXT (MAKE-TEXT 500))
(SETQ ROUND 0)
(SETQ TOTAL 0)
(LOOP (UNTIL (= ROUND BENCH-SIZE))
      (SETQ TOTAL (COUNT-WORDS (CONCAT TEXT "") TOTAL))
      (SETQ ROUND (+ ROUND 1)))
(PRINTC "checksum " TOTAL)
(ERROR 0)
