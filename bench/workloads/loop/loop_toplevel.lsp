; quorvin-switches: -h262144
; The LOOP of loop.lsp typed at the top level instead of inside its lambda:
; the same LET and LOOP as one top-level form, BENCH-SIZE read as COUNT.
; Its cost per iteration, set beside loop.lsp's, is what running top-level
; forms as prepared code gains.
(SETQ COUNT BENCH-SIZE)
(SETQ CHECKSUM
  (LET ((I 0) (S 0))
    (LOOP (UNTIL (= I COUNT) S)
          (LET ((J (* I 3)))
            (SETQ S (REM (+ S J) 1000003)))
          (SETQ I (+ I 1)))))

(PRINTC "checksum " CHECKSUM)
(ERROR 0)
