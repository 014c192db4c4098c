; SORT of the library beside the peers' sorts (bench/sort.sh): 100,000
; integers from the same generator in every language, sorted when the
; first argument is "sort" (only made otherwise, to time the rest).
(LOAD "lists.lsp")
(SETQ X 1)
(SETQ L NIL)
(SETQ N 0)
(LOOP
  (UNTIL (= N 100000))
  (SETQ X (REM (+ (* X 75) 74) 65537))
  (SETQ L (CONS X L))
  (SETQ N (+ N 1)))
(IF (EQUAL *ARGS* '("sort")) (SETQ L (SORT L <)))
(PRINTC "checksum " (LENGTH L) SPACE (CAR L) SPACE (NTH 50000 L) SPACE (LAST L))
