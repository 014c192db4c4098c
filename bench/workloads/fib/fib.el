;;; Naive recursive Fibonacci of bench-size.
(defun fib (n)
  (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2)))))

(princ (format "checksum %d\n" (fib bench-size)))
