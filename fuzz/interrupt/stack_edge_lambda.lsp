; A prepared lambda's frame whose header does not fit: the form's step is
; taken first, then the stack runs out, as in the list evaluator.
(SETQ R '(LAMBDA (N) (R (QUOTE 1))))
(+ 1 (R 0))
