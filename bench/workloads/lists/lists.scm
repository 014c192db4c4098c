;;; bench-size rounds of: build a list of 100000 small integers, reverse it
;;; into a fresh list, sum that. Element i of round r is (i + r) mod 1000.
(define (build-list m r)
  (let loop ((l '()) (i 0))
    (if (< i m)
        (loop (cons (remainder (+ i r) 1000) l) (+ i 1))
        l)))

(define (rev-list l)
  (let loop ((l l) (acc '()))
    (if (null? l)
        acc
        (loop (cdr l) (cons (car l) acc)))))

(define (sum-list l)
  (let loop ((l l) (s 0))
    (if (null? l)
        s
        (loop (cdr l) (+ s (car l))))))

(let loop ((round 0) (total 0))
  (if (< round bench-size)
      (loop (+ round 1)
            (remainder (+ total (sum-list (rev-list (build-list 100000 round)))) 1000000007))
      (begin (display "checksum ") (display total) (newline))))
(quit)
