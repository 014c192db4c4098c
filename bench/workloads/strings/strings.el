;;; bench-size rounds: round r concatenates 62 words taken cyclically from
;;; bench-words, starting at word r mod 5, then takes the 3-byte substring at
;;; every position, adding up their lengths and counting those equal to "aep".
(setq bench-words '("alpha" "beta" "gamma" "delta" "epsilon"))

(defun build-string (r)
  (let* ((w bench-words) (k 0) (s ""))
    (while (< k (% r 5))
      (setq w (cdr w))
      (setq k (+ k 1)))
    (setq k 0)
    (while (< k 62)
      (if (null w) (setq w bench-words))
      (setq s (concat s (car w)))
      (setq w (cdr w))
      (setq k (+ k 1)))
    s))

(defun scan-string (s)
  (let* ((i 0) (len (length s)) (sum 0) (piece nil))
    (while (< i len)
      (setq piece (substring s i (min (+ i 3) len)))
      (setq sum (+ sum (length piece)))
      (if (string= piece "aep") (setq sum (+ sum 1000)))
      (setq i (+ i 1)))
    sum))

(let ((round 0) (total 0))
  (while (< round bench-size)
    (setq total (% (+ total (scan-string (build-string round))) 1000000007))
    (setq round (+ round 1)))
  (princ (format "checksum %d\n" total)))
