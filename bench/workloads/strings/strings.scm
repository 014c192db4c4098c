;;; bench-size rounds: round r concatenates 62 words taken cyclically from
;;; bench-words, starting at word r mod 5, then takes the 3-byte substring at
;;; every position, adding up their lengths and counting those equal to "aep".
(define bench-words '("alpha" "beta" "gamma" "delta" "epsilon"))

(define (build-string r)
  (let skip ((w bench-words) (k 0))
    (if (< k (remainder r 5))
        (skip (cdr w) (+ k 1))
        (let loop ((w w) (k 0) (s ""))
          (cond ((= k 62) s)
                ((null? w) (loop bench-words k s))
                (else (loop (cdr w) (+ k 1) (string-append s (car w)))))))))

(define (scan-string s)
  (let ((len (string-length s)))
    (let loop ((i 0) (sum 0))
      (if (< i len)
          (let* ((piece (substring s i (min (+ i 3) len)))
                 (sum (+ sum (string-length piece))))
            (loop (+ i 1) (if (string=? piece "aep") (+ sum 1000) sum)))
          sum))))

(let loop ((round 0) (total 0))
  (if (< round bench-size)
      (loop (+ round 1) (remainder (+ total (scan-string (build-string round))) 1000000007))
      (begin (display "checksum ") (display total) (newline))))
(quit)
