;;; Takeuchi's function: (tak 18 12 6), which is 7, bench-size times, summed.
(define (tak x y z)
  (if (not (< y x))
      z
      (tak (tak (- x 1) y z) (tak (- y 1) z x) (tak (- z 1) x y))))

(let loop ((round 0) (total 0))
  (if (< round bench-size)
      (loop (+ round 1) (+ total (tak 18 12 6)))
      (begin (display "checksum ") (display total) (newline))))
(quit)
