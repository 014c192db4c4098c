; A special form's frame that does not fit: PROGN's header is pushed with
; fewer than two words left. The list evaluator takes the form's step
; first (an interrupt there is error 23), then runs out of stack; so must
; prepared code. The + frame moves where the levels meet the end of the
; stack.
(SETQ R '(LAMBDA (N) (PROGN (R (+ N 1)))))
(+ 1 (R 0))
