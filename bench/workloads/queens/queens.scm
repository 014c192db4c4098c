;;; Counts the solutions of the eight queens problem (92), bench-size times,
;;; summed. placed holds the columns of the queens placed so far, latest first.
(define (safe? col placed dist)
  (cond ((null? placed) #t)
        ((= col (car placed)) #f)
        ((= (abs (- col (car placed))) dist) #f)
        (else (safe? col (cdr placed) (+ dist 1)))))

(define (place row n placed)
  (if (= row n)
      1
      (let loop ((col 0) (found 0))
        (if (< col n)
            (loop (+ col 1)
                  (if (safe? col placed 1)
                      (+ found (place (+ row 1) n (cons col placed)))
                      found))
            found))))

(let loop ((round 0) (total 0))
  (if (< round bench-size)
      (loop (+ round 1) (+ total (place 0 8 '())))
      (begin (display "checksum ") (display total) (newline))))
(quit)
