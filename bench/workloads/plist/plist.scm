;;; bench-size rounds over 20 symbols and 10 properties: round r puts r + j
;;; under the j-th property of every symbol, then gets every property back
;;; and one that is absent, summing the values and counting the absences.
;;; No property lists here: the association list of the k-th symbol is the
;;; car of the k-th pair of plists (a list, not a vector, so that builds whose
;;; vector-ref is unusable run it too), walked alongside the symbols.
(define bench-symbols '(s0 s1 s2 s3 s4 s5 s6 s7 s8 s9 s10 s11 s12 s13 s14 s15 s16 s17 s18 s19))
(define bench-properties '(p0 p1 p2 p3 p4 p5 p6 p7 p8 p9))
(define plists (map (lambda (s) '()) bench-symbols))

(define (put-property! cell p v)
  (let ((pair (assq p (car cell))))
    (if pair
        (set-cdr! pair v)
        (set-car! cell (cons (cons p v) (car cell))))))

(define (get-property cell p)
  (let ((pair (assq p (car cell))))
    (if pair (cdr pair) #f)))

(define (put-all r)
  (let loop ((ss bench-symbols) (cells plists))
    (if (pair? ss)
        (begin
          (let inner ((ps bench-properties) (j r))
            (if (pair? ps)
                (begin (put-property! cells (car ps) j)
                       (inner (cdr ps) (+ j 1)))))
          (loop (cdr ss) (cdr cells))))))

(define (get-all)
  (let loop ((ss bench-symbols) (cells plists) (s 0))
    (if (pair? ss)
        (let inner ((ps bench-properties) (s s))
          (if (pair? ps)
              (inner (cdr ps) (+ s (get-property cells (car ps))))
              (loop (cdr ss) (cdr cells) (if (get-property cells 'absent) s (+ s 1)))))
        s)))

(let loop ((round 0) (total 0))
  (if (< round bench-size)
      (begin
        (put-all round)
        (loop (+ round 1) (remainder (+ total (get-all)) 1000000007)))
      (begin (display "checksum ") (display total) (newline))))
(quit)
