; DEFUN, a shorter way to name a function. Load with (LOAD "define.lsp").
;
; (DEFUN name formals form ...) gives the symbol `name' the value
; (LAMBDA formals form ...), as (SETQ name '(LAMBDA formals form ...)) does,
; and gives the name. Nothing is evaluated: formals are a list of
; parameters (with (NAME . DEFAULT) for an optional one), or one symbol for
; a function that receives its arguments unevaluated, or NIL. Error 2
; without a name and formals, error 7 when the name is not a symbol, error
; 12 when the formals are another atom, error 13 for a special symbol.
(SETQ DEFUN '(LAMBDA %DEFUN-FORM
  (COND
    ((OR (ATOM %DEFUN-FORM) (ATOM (CDR %DEFUN-FORM))) (ERROR 2))
    ((NOT (SYMBOLP (CAR %DEFUN-FORM))) (ERROR 7))
    ((AND (ATOM (CADR %DEFUN-FORM)) (CADR %DEFUN-FORM) (NOT (SYMBOLP (CADR %DEFUN-FORM))))
     (ERROR 12)))
  (SET (CAR %DEFUN-FORM) (CONS 'LAMBDA (CDR %DEFUN-FORM)))
  (CAR %DEFUN-FORM)))
