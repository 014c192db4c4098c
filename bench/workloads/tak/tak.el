;;; Takeuchi's function: (tak 18 12 6), which is 7, bench-size times, summed.
(defun tak (x y z)
  (if (not (< y x))
      z
    (tak (tak (- x 1) y z) (tak (- y 1) z x) (tak (- z 1) x y))))

(let ((round 0) (total 0))
  (while (< round bench-size)
    (setq total (+ total (tak 18 12 6)))
    (setq round (+ round 1)))
  (princ (format "checksum %d\n" total)))
