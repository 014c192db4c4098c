; The argument frame of a built-in computed in its frame (CONS of a call)
; that does not fit: the form's step first, then the stack runs out.
(SETQ R '(LAMBDA (N) (CONS N (R (+ N 1)))))
(+ 1 (R 0))
