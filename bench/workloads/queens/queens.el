;;; Counts the solutions of the eight queens problem (92), bench-size times,
;;; summed. placed holds the columns of the queens placed so far, latest first.
(defun safe (col placed dist)
  (cond ((null placed) t)
        ((= col (car placed)) nil)
        ((= (abs (- col (car placed))) dist) nil)
        (t (safe col (cdr placed) (+ dist 1)))))

(defun place (row n placed)
  (if (= row n)
      1
    (let* ((col 0) (found 0))
      (while (< col n)
        (if (safe col placed 1)
            (setq found (+ found (place (+ row 1) n (cons col placed)))))
        (setq col (+ col 1)))
      found)))

(let ((round 0) (total 0))
  (while (< round bench-size)
    (setq total (+ total (place 0 8 nil)))
    (setq round (+ round 1)))
  (princ (format "checksum %d\n" total)))
