; The N queens problem: count the ways to place N queens on an N by N board
; so that no two attack each other. (QUEENS 8) gives 92.
;
; PLACED holds the columns of the queens already placed, the latest first.

(SETQ SAFE '(LAMBDA (COL PLACED DIST)
  (COND ((NULL PLACED) T)
        ((= COL (CAR PLACED)) NIL)
        ((= (ABS (- COL (CAR PLACED))) DIST) NIL)
        (T (SAFE COL (CDR PLACED) (+ DIST 1))))))

(SETQ PLACE '(LAMBDA (ROW N PLACED)
  (IF (= ROW N)
      1
      (SLET ((COL 0) (FOUND 0))
        (LOOP (UNTIL (= COL N) FOUND)
              (IF (SAFE COL PLACED 1)
                  (SETQ FOUND (+ FOUND (PLACE (+ ROW 1) N (CONS COL PLACED)))))
              (SETQ COL (+ COL 1)))))))

(SETQ QUEENS '(LAMBDA (N) (PLACE 0 N NIL)))
