;;; A tight loop over let variables: the sum of 3i for i below bench-size,
;;; modulo 1000003, with a let binding in every iteration.
(defun run-loop (count)
  (let ((i 0) (s 0))
    (while (< i count)
      (let ((j (* i 3)))
        (setq s (% (+ s j) 1000003)))
      (setq i (+ i 1)))
    s))

(princ (format "checksum %d\n" (run-loop bench-size)))
