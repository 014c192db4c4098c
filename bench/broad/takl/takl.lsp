; quorvin-switches: -h262144 -s1000000
; TAK on lists: numbers are lists whose lengths stand for them, and the
; comparison walks two lists side by side. BENCH-SIZE rounds of
; (MAS 18L 12L 6L), adding up the length of each answer and its first element.
(SETQ LISTN '(LAMBDA (N)
  (IF (= N 0) NIL (CONS N (LISTN (- N 1))))))

(SETQ SHORTERP '(LAMBDA (X Y)
  (AND Y (OR (NULL X) (SHORTERP (CDR X) (CDR Y))))))

(SETQ MAS '(LAMBDA (X Y Z)
  (IF (NOT (SHORTERP Y X))
      Z
      (MAS (MAS (CDR X) Y Z)
           (MAS (CDR Y) Z X)
           (MAS (CDR Z) X Y)))))

(SETQ L18 (LISTN 18))
(SETQ L12 (LISTN 12))
(SETQ L6 (LISTN 6))
(SETQ ROUND 0)
(SETQ TOTAL 0)
(LOOP (UNTIL (= ROUND BENCH-SIZE))
      (SETQ ANSWER (MAS L18 L12 L6))
      (SETQ TOTAL (REM (+ TOTAL (LENGTH ANSWER) (CAR ANSWER)) 1000000007))
      (SETQ ROUND (+ ROUND 1)))
(PRINTC "checksum " TOTAL)
(ERROR 0)
