; quorvin-switches: -h262144
; BENCH-SIZE rounds over 20 symbols and 10 properties: round R puts R + J
; under the J-th property of every symbol, then gets every property back
; and one that is absent, summing the values and counting the absences.
(SETQ SYMBOLS '(S0 S1 S2 S3 S4 S5 S6 S7 S8 S9 S10 S11 S12 S13 S14 S15 S16 S17 S18 S19))
(SETQ PROPERTIES '(P0 P1 P2 P3 P4 P5 P6 P7 P8 P9))

(SETQ PUT-ALL '(LAMBDA (R)
  (SLET ((SS SYMBOLS))
    (LOOP (UNTIL (NULL SS))
          (SLET ((PS PROPERTIES) (J R))
            (LOOP (UNTIL (NULL PS))
                  (PUT (CAR SS) (CAR PS) J)
                  (SETQ PS (CDR PS))
                  (SETQ J (+ J 1))))
          (SETQ SS (CDR SS))))))

(SETQ GET-ALL '(LAMBDA ()
  (SLET ((SS SYMBOLS) (S 0))
    (LOOP (UNTIL (NULL SS) S)
          (SLET ((PS PROPERTIES))
            (LOOP (UNTIL (NULL PS))
                  (SETQ S (+ S (GET (CAR SS) (CAR PS))))
                  (SETQ PS (CDR PS))))
          (IF (NULL (GET (CAR SS) 'ABSENT)) (SETQ S (+ S 1)))
          (SETQ SS (CDR SS))))))

(SETQ ROUND 0)
(SETQ TOTAL 0)
(LOOP (UNTIL (= ROUND BENCH-SIZE))
      (PUT-ALL ROUND)
      (SETQ TOTAL (REM (+ TOTAL (GET-ALL)) 1000000007))
      (SETQ ROUND (+ ROUND 1)))
(PRINTC "checksum " TOTAL)
(ERROR 0)
