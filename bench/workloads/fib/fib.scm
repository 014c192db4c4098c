;;; Naive recursive Fibonacci of bench-size.
(define (fib n)
  (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2)))))

(display "checksum ") (display (fib bench-size)) (newline)
(quit)
