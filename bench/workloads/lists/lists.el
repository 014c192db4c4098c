;;; bench-size rounds of: build a list of 100000 small integers, reverse it
;;; into a fresh list, sum that. Element i of round r is (i + r) mod 1000.
(defun build-list (m r)
  (let* ((l nil) (i 0))
    (while (< i m)
      (setq l (cons (% (+ i r) 1000) l))
      (setq i (+ i 1)))
    l))

(defun rev-list (l)
  (let* ((acc nil))
    (while l
      (setq acc (cons (car l) acc))
      (setq l (cdr l)))
    acc))

(defun sum-list (l)
  (let* ((s 0))
    (while l
      (setq s (+ s (car l)))
      (setq l (cdr l)))
    s))

(let ((round 0) (total 0))
  (while (< round bench-size)
    (setq total (% (+ total (sum-list (rev-list (build-list 100000 round)))) 1000000007))
    (setq round (+ round 1)))
  (princ (format "checksum %d\n" total)))
