;;; A tight loop over let variables: the sum of 3i for i below bench-size,
;;; modulo 1000003, with a let binding in every iteration.
(define (run-loop count)
  (let loop ((i 0) (s 0))
    (if (< i count)
        (let ((j (* i 3)))
          (loop (+ i 1) (remainder (+ s j) 1000003)))
        s)))

(display "checksum ") (display (run-loop bench-size)) (newline)
(quit)
