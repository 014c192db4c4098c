;;; bench-size rounds over 20 symbols and 10 properties: round r puts r + j
;;; under the j-th property of every symbol, then gets every property back
;;; and one that is absent, summing the values and counting the absences.
(setq bench-symbols '(s0 s1 s2 s3 s4 s5 s6 s7 s8 s9 s10 s11 s12 s13 s14 s15 s16 s17 s18 s19))
(setq bench-properties '(p0 p1 p2 p3 p4 p5 p6 p7 p8 p9))

(defun put-all (r)
  (let* ((ss bench-symbols))
    (while ss
      (let* ((ps bench-properties) (j r))
        (while ps
          (put (car ss) (car ps) j)
          (setq ps (cdr ps))
          (setq j (+ j 1))))
      (setq ss (cdr ss)))))

(defun get-all ()
  (let* ((ss bench-symbols) (s 0))
    (while ss
      (let* ((ps bench-properties))
        (while ps
          (setq s (+ s (get (car ss) (car ps))))
          (setq ps (cdr ps))))
      (if (null (get (car ss) 'absent)) (setq s (+ s 1)))
      (setq ss (cdr ss)))
    s))

(let ((round 0) (total 0))
  (while (< round bench-size)
    (put-all round)
    (setq total (% (+ total (get-all)) 1000000007))
    (setq round (+ round 1)))
  (princ (format "checksum %d\n" total)))
