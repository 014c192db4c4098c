; TRACE and UNTRACE. Load with (LOAD "trace.lsp").
;
; (TRACE name ...) makes each named function (the value of the symbol, a
; lambda expression) show its calls: on entry, the call with its argument
; values, (FACT 3); on exit, the name and the value, FACT = 6; both indented
; by two blanks for each traced call that is still running around it. The
; function gives the same values and raises the same errors as before: the
; arguments are evaluated as its own call would evaluate them (not at all
; when it receives them unevaluated), and it is then applied to them. The
; names are not evaluated; TRACE gives the list of them. A name already
; traced stays traced once; a name whose value is not a lambda expression
; (a built-in, a number, *UNDEFINED*) raises error 11.
;
; (UNTRACE name ...) puts back the very lambda expression each name had
; (EQ to it), unless the name was given a new value meanwhile, which is then
; left alone. (UNTRACE) untraces every traced name. It gives the list of
; the names it untraced.
;
; Every variable bound here begins with %TRACE (see lists.lsp), and
; %TRACE-DEPTH is bound for the time of each traced call, so an error that
; leaves one restores the indentation.

(SETQ %TRACE-DEPTH 0)
; The traced names: ((name wrapper . original) ...).
(SETQ %TRACED NIL)

(SETQ %TRACE-INDENT '(LAMBDA ()
  (SLET ((%TRACE-COUNT %TRACE-DEPTH))
    (LOOP
      (UNTIL (< %TRACE-COUNT 1))
      (PRINC "  ")
      (SETQ %TRACE-COUNT (- %TRACE-COUNT 1))))))

; A traced function's value is (LAMBDA %TRACE-FORMS (%TRACE-CALL 'name
; 'original %TRACE-FORMS)): it receives the argument forms unevaluated and
; hands them here.
(SETQ %TRACE-CALL '(LAMBDA (%TRACE-NAME %TRACE-ORIGINAL %TRACE-FORMS)
  (SLET ((%TRACE-HEAD (CONS NIL NIL))
         (%TRACE-TAIL %TRACE-HEAD)
         (%TRACE-VALUE NIL))
    (IF (ATOM (CADR %TRACE-ORIGINAL))
        ; It takes its arguments unevaluated (or not at all): they are
        ; passed as written.
        (SETQ %TRACE-HEAD (CONS NIL %TRACE-FORMS))
        ; Evaluated from left to right, each then quoted for the call.
        (LOOP
          (UNTIL (ATOM %TRACE-FORMS) (IF %TRACE-FORMS (ERROR 3)))
          (SETQ %TRACE-TAIL
            (CDR (RPLACD %TRACE-TAIL (CONS (EVAL (CAR %TRACE-FORMS)) NIL))))
          (SETQ %TRACE-FORMS (CDR %TRACE-FORMS))))
    (%TRACE-INDENT)
    (PRIN (CONS %TRACE-NAME (CDR %TRACE-HEAD)))
    (PRINT)
    (IF (NOT (ATOM (CADR %TRACE-ORIGINAL)))
        (SETQ %TRACE-HEAD (CONS NIL (%TRACE-QUOTE-ALL (CDR %TRACE-HEAD)))))
    (LET ((%TRACE-DEPTH (+ %TRACE-DEPTH 1)))
      (SETQ %TRACE-VALUE (EVAL (CONS %TRACE-ORIGINAL (CDR %TRACE-HEAD)))))
    (%TRACE-INDENT)
    (PRINC %TRACE-NAME " = ")
    (PRIN %TRACE-VALUE)
    (PRINT)
    %TRACE-VALUE)))

; A new list of (QUOTE value) for each value.
(SETQ %TRACE-QUOTE-ALL '(LAMBDA (%TRACE-VALUES)
  (SLET ((%TRACE-QUOTED-HEAD (CONS NIL NIL))
         (%TRACE-QUOTED-TAIL %TRACE-QUOTED-HEAD))
    (LOOP
      (UNTIL (NULL %TRACE-VALUES) (CDR %TRACE-QUOTED-HEAD))
      (SETQ %TRACE-QUOTED-TAIL
        (CDR (RPLACD %TRACE-QUOTED-TAIL (CONS (LIST 'QUOTE (CAR %TRACE-VALUES)) NIL))))
      (SETQ %TRACE-VALUES (CDR %TRACE-VALUES))))))

(SETQ TRACE '(LAMBDA %TRACE-NAMES
  (SLET ((%TRACE-REST %TRACE-NAMES)
         (%TRACE-NAME NIL)
         (%TRACE-ORIGINAL NIL)
         (%TRACE-WRAPPER NIL))
    (LOOP
      (UNTIL (ATOM %TRACE-REST) (IF %TRACE-REST (ERROR 3)) %TRACE-NAMES)
      (SETQ %TRACE-NAME (CAR %TRACE-REST))
      (IF (NOT (SYMBOLP %TRACE-NAME)) (ERROR 7))
      (SETQ %TRACE-ORIGINAL (EVAL %TRACE-NAME))
      (IF (NOT (AND (LISTP %TRACE-ORIGINAL) (EQ (CAR %TRACE-ORIGINAL) 'LAMBDA)
                    (LISTP (CDR %TRACE-ORIGINAL))))
          (ERROR 11))
      (IF (NOT (%TRACE-WRAPS %TRACE-NAME %TRACE-ORIGINAL))
          (PROGN
            (SETQ %TRACE-WRAPPER
              (LIST 'LAMBDA '%TRACE-FORMS
                (LIST '%TRACE-CALL (LIST 'QUOTE %TRACE-NAME) (LIST 'QUOTE %TRACE-ORIGINAL)
                      '%TRACE-FORMS)))
            (SETQ %TRACED (CONS (CONS %TRACE-NAME (CONS %TRACE-WRAPPER %TRACE-ORIGINAL)) %TRACED))
            (SET %TRACE-NAME %TRACE-WRAPPER)))
      (SETQ %TRACE-REST (CDR %TRACE-REST))))))

; True when `value' is the wrapper TRACE gave `name'.
(SETQ %TRACE-WRAPS '(LAMBDA (%TRACE-NAME %TRACE-VALUE)
  (SLET ((%TRACE-ENTRY (ASSOC %TRACE-NAME %TRACED)))
    (AND %TRACE-ENTRY (EQ (CADR %TRACE-ENTRY) %TRACE-VALUE)))))

(SETQ UNTRACE '(LAMBDA %TRACE-NAMES
  (SLET ((%TRACE-REST (IF %TRACE-NAMES %TRACE-NAMES (%TRACE-NAMES-OF %TRACED)))
         (%TRACE-HEAD (CONS NIL NIL))
         (%TRACE-TAIL %TRACE-HEAD)
         (%TRACE-ENTRY NIL))
    (LOOP
      (UNTIL (ATOM %TRACE-REST) (IF %TRACE-REST (ERROR 3)) (CDR %TRACE-HEAD))
      (IF (NOT (SYMBOLP (CAR %TRACE-REST))) (ERROR 7))
      (SETQ %TRACE-ENTRY (ASSOC (CAR %TRACE-REST) %TRACED))
      (IF %TRACE-ENTRY
          (PROGN
            (IF (EQ (EVAL (CAR %TRACE-ENTRY)) (CADR %TRACE-ENTRY))
                (SET (CAR %TRACE-ENTRY) (CDDR %TRACE-ENTRY)))
            (SETQ %TRACED (%TRACE-WITHOUT %TRACE-ENTRY %TRACED))
            (SETQ %TRACE-TAIL (CDR (RPLACD %TRACE-TAIL (CONS (CAR %TRACE-ENTRY) NIL))))))
      (SETQ %TRACE-REST (CDR %TRACE-REST))))))

; The names of the entries, a new list.
(SETQ %TRACE-NAMES-OF '(LAMBDA (%TRACE-ENTRIES)
  (SLET ((%TRACE-NAMES-HEAD (CONS NIL NIL))
         (%TRACE-NAMES-TAIL %TRACE-NAMES-HEAD))
    (LOOP
      (UNTIL (NULL %TRACE-ENTRIES) (CDR %TRACE-NAMES-HEAD))
      (SETQ %TRACE-NAMES-TAIL
        (CDR (RPLACD %TRACE-NAMES-TAIL (CONS (CAAR %TRACE-ENTRIES) NIL))))
      (SETQ %TRACE-ENTRIES (CDR %TRACE-ENTRIES))))))

; A new list of the entries but one.
(SETQ %TRACE-WITHOUT '(LAMBDA (%TRACE-DROPPED %TRACE-ENTRIES)
  (SLET ((%TRACE-KEPT-HEAD (CONS NIL NIL))
         (%TRACE-KEPT-TAIL %TRACE-KEPT-HEAD))
    (LOOP
      (UNTIL (NULL %TRACE-ENTRIES) (CDR %TRACE-KEPT-HEAD))
      (IF (NOT (EQ (CAR %TRACE-ENTRIES) %TRACE-DROPPED))
          (SETQ %TRACE-KEPT-TAIL
            (CDR (RPLACD %TRACE-KEPT-TAIL (CONS (CAR %TRACE-ENTRIES) NIL)))))
      (SETQ %TRACE-ENTRIES (CDR %TRACE-ENTRIES))))))
