; The argument frame of a Subr without a fast path (LENGTH) that does not
; fit: the form's step is taken before the header is pushed, as the list
; evaluator takes it.
(SETQ R '(LAMBDA (N) (LENGTH (R (+ N 1)))))
(+ (R 0))
