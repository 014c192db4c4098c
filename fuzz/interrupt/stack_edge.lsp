; A prepared lambda called with two words left on the Lisp stack, too few
; for its binding pair: the header fits, the form's and symbol's steps are
; taken (an interrupt there is error 23), and only the push of the pair
; runs out of stack. The + frame puts R's frames two words off the four
; each level takes.
(SETQ R '(LAMBDA (N) (R (+ N 1))))
(+ (R 0))
