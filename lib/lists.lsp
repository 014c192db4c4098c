; List functions: APPEND, REVERSE, NTH, LAST, MAPCAR, MAPC, FILTER, REDUCE,
; SORT and ASSOC-EQUAL. Load with (LOAD "lists.lsp").
;
; Written for dynamic scope: every variable bound here begins with % and
; the name of its function, so that a function passed in (to MAPCAR, SORT,
; FILTER ...) that reads a free variable of its own, X or L say, sees the
; caller's value and not one of ours. Every walk is a LOOP, never a
; recursion: a list of any length takes the same Lisp stack as a short one.
; A list that ends in an atom other than NIL raises error 3, "List argument
; expected", when the walk reaches that atom.

; (APPEND list ...): one new list of the elements of all the lists, in order.
; The last list is not copied: it becomes the tail of the result, as it is
; (and may be any value). No arguments give NIL.
(SETQ APPEND '(LAMBDA %APPEND-FORMS
  (SLET ((%APPEND-HEAD (CONS NIL NIL))
         (%APPEND-TAIL %APPEND-HEAD)
         (%APPEND-LIST NIL))
    (LOOP
      (UNTIL (ATOM %APPEND-FORMS) (IF %APPEND-FORMS (ERROR 3)) (CDR %APPEND-HEAD))
      (SETQ %APPEND-LIST (EVAL (CAR %APPEND-FORMS)))
      (SETQ %APPEND-FORMS (CDR %APPEND-FORMS))
      (IF (ATOM %APPEND-FORMS)
          (RPLACD %APPEND-TAIL %APPEND-LIST)
          (LOOP
            (UNTIL (ATOM %APPEND-LIST) (IF %APPEND-LIST (ERROR 3)))
            (SETQ %APPEND-TAIL (CDR (RPLACD %APPEND-TAIL (CONS (CAR %APPEND-LIST) NIL))))
            (SETQ %APPEND-LIST (CDR %APPEND-LIST))))))))

; (REVERSE list): a new list of the elements in the opposite order.
(SETQ REVERSE '(LAMBDA (%REVERSE-LIST)
  (SLET ((%REVERSE-RESULT NIL))
    (LOOP
      (UNTIL (ATOM %REVERSE-LIST) (IF %REVERSE-LIST (ERROR 3)) %REVERSE-RESULT)
      (SETQ %REVERSE-RESULT (CONS (CAR %REVERSE-LIST) %REVERSE-RESULT))
      (SETQ %REVERSE-LIST (CDR %REVERSE-LIST))))))

; (NTH n list): element n of the list, counting from 0; NIL when n is
; negative or the list is shorter. Error 5 when n is not an integer.
(SETQ NTH '(LAMBDA (%NTH-N %NTH-LIST)
  (SETQ %NTH-N (BAND %NTH-N))
  (IF (MINUSP %NTH-N)
      NIL
      (LOOP
        (UNTIL (ATOM %NTH-LIST) (IF %NTH-LIST (ERROR 3)))
        (UNTIL (ZEROP %NTH-N) (CAR %NTH-LIST))
        (SETQ %NTH-N (- %NTH-N 1))
        (SETQ %NTH-LIST (CDR %NTH-LIST))))))

; (LAST list): the last element of the list; NIL for NIL.
(SETQ LAST '(LAMBDA (%LAST-LIST)
  (SLET ((%LAST-ELEMENT NIL))
    (LOOP
      (UNTIL (ATOM %LAST-LIST) (IF %LAST-LIST (ERROR 3)) %LAST-ELEMENT)
      (SETQ %LAST-ELEMENT (CAR %LAST-LIST))
      (SETQ %LAST-LIST (CDR %LAST-LIST))))))

; (MAPCAR function list): a new list of the function's values for the
; elements, applied in order. The function is called with one evaluated
; argument: a lambda expression, a built-in of kind Subr, or a symbol whose
; value is one of them.
(SETQ MAPCAR '(LAMBDA (%MAPCAR-FUNCTION %MAPCAR-LIST)
  (SLET ((%MAPCAR-HEAD (CONS NIL NIL))
         (%MAPCAR-TAIL %MAPCAR-HEAD))
    (LOOP
      (UNTIL (ATOM %MAPCAR-LIST) (IF %MAPCAR-LIST (ERROR 3)) (CDR %MAPCAR-HEAD))
      (SETQ %MAPCAR-TAIL
        (CDR (RPLACD %MAPCAR-TAIL (CONS (%MAPCAR-FUNCTION (CAR %MAPCAR-LIST)) NIL))))
      (SETQ %MAPCAR-LIST (CDR %MAPCAR-LIST))))))

; (MAPC function list): calls the function on each element in order, for
; its effects; gives the list.
(SETQ MAPC '(LAMBDA (%MAPC-FUNCTION %MAPC-LIST)
  (SLET ((%MAPC-REST %MAPC-LIST))
    (LOOP
      (UNTIL (ATOM %MAPC-REST) (IF %MAPC-REST (ERROR 3)) %MAPC-LIST)
      (%MAPC-FUNCTION (CAR %MAPC-REST))
      (SETQ %MAPC-REST (CDR %MAPC-REST))))))

; (FILTER function list): a new list of the elements for which the function
; gives a value other than NIL, in their order.
(SETQ FILTER '(LAMBDA (%FILTER-FUNCTION %FILTER-LIST)
  (SLET ((%FILTER-HEAD (CONS NIL NIL))
         (%FILTER-TAIL %FILTER-HEAD))
    (LOOP
      (UNTIL (ATOM %FILTER-LIST) (IF %FILTER-LIST (ERROR 3)) (CDR %FILTER-HEAD))
      (IF (%FILTER-FUNCTION (CAR %FILTER-LIST))
          (SETQ %FILTER-TAIL (CDR (RPLACD %FILTER-TAIL (CONS (CAR %FILTER-LIST) NIL)))))
      (SETQ %FILTER-LIST (CDR %FILTER-LIST))))))

; (REDUCE function list [initial]): folds the list from the left with a
; function of two arguments: (F (F (F initial x1) x2) x3). Without an
; initial value the first element starts the fold; an empty list then gives
; NIL, and with one it gives the initial value.
(SETQ REDUCE '(LAMBDA (%REDUCE-FUNCTION %REDUCE-LIST (%REDUCE-VALUE QUOTE %REDUCE-NONE))
  (IF (EQ %REDUCE-VALUE '%REDUCE-NONE)
      (IF (NULL %REDUCE-LIST)
          (SETQ %REDUCE-VALUE NIL)
          (PROGN
            (SETQ %REDUCE-VALUE (CAR %REDUCE-LIST))
            (SETQ %REDUCE-LIST (CDR %REDUCE-LIST)))))
  (LOOP
    (UNTIL (ATOM %REDUCE-LIST) (IF %REDUCE-LIST (ERROR 3)) %REDUCE-VALUE)
    (SETQ %REDUCE-VALUE (%REDUCE-FUNCTION %REDUCE-VALUE (CAR %REDUCE-LIST)))
    (SETQ %REDUCE-LIST (CDR %REDUCE-LIST)))))

; (SORT list before): a new list of the elements in the order of the
; predicate `before', a function of two arguments that is true when its
; first argument must come before its second: (SORT L <) sorts numbers up,
; (SORT L STRING>) strings down. Stable: elements that neither comes before
; the other keep their order. The list itself is not changed. A merge sort
; from the bottom up: runs of one element, then merged in pairs, pass after
; pass, each merge relinking the new list's own pairs.
(SETQ SORT '(LAMBDA (%SORT-LIST %SORT-BEFORE)
  (SLET ((%SORT-HEAD (CONS NIL NIL))
         (%SORT-TAIL %SORT-HEAD)
         (%SORT-RUNS NIL))
    ; One run of one new pair per element, in order.
    (LOOP
      (UNTIL (ATOM %SORT-LIST) (IF %SORT-LIST (ERROR 3)))
      (SETQ %SORT-TAIL
        (CDR (RPLACD %SORT-TAIL (CONS (CONS (CAR %SORT-LIST) NIL) NIL))))
      (SETQ %SORT-LIST (CDR %SORT-LIST)))
    (SETQ %SORT-RUNS (CDR %SORT-HEAD))
    (IF (NULL %SORT-RUNS)
        NIL
        (LOOP
          (UNTIL (NULL (CDR %SORT-RUNS)) (CAR %SORT-RUNS))
          ; One pass: each run merged with the one after it.
          (SETQ %SORT-TAIL %SORT-RUNS)
          (LOOP
            (UNTIL (OR (NULL %SORT-TAIL) (NULL (CDR %SORT-TAIL))))
            (RPLACA %SORT-TAIL (%SORT-MERGE (CAR %SORT-TAIL) (CADR %SORT-TAIL)))
            (RPLACD %SORT-TAIL (CDDR %SORT-TAIL))
            (SETQ %SORT-TAIL (CDR %SORT-TAIL))))))))

; Merges two sorted runs by relinking their pairs. An element of the second
; run goes first only when it must come before the first run's element, so
; that equal elements keep their order. Uses SORT's %SORT-BEFORE and
; %SORT-HEAD.
(SETQ %SORT-MERGE '(LAMBDA (%MERGE-FIRST %MERGE-SECOND)
  (SLET ((%MERGE-TAIL %SORT-HEAD))
    (LOOP
      (UNTIL (NULL %MERGE-FIRST) (RPLACD %MERGE-TAIL %MERGE-SECOND) (CDR %SORT-HEAD))
      (UNTIL (NULL %MERGE-SECOND) (RPLACD %MERGE-TAIL %MERGE-FIRST) (CDR %SORT-HEAD))
      (IF (%SORT-BEFORE (CAR %MERGE-SECOND) (CAR %MERGE-FIRST))
          (PROGN
            (RPLACD %MERGE-TAIL %MERGE-SECOND)
            (SETQ %MERGE-TAIL %MERGE-SECOND)
            (SETQ %MERGE-SECOND (CDR %MERGE-SECOND)))
          (PROGN
            (RPLACD %MERGE-TAIL %MERGE-FIRST)
            (SETQ %MERGE-TAIL %MERGE-FIRST)
            (SETQ %MERGE-FIRST (CDR %MERGE-FIRST))))))))

; (ASSOC-EQUAL key alist): the first element of the association list whose
; car is EQUAL to the key (a string, a number, a list, any value), or NIL.
; The built-in ASSOC compares symbols by identity only. Error 14 at an
; element that is not a pair, or a tail that is not a list, before a match.
(SETQ ASSOC-EQUAL '(LAMBDA (%ASSOC-KEY %ASSOC-LIST)
  (LOOP
    (UNTIL (NULL %ASSOC-LIST) NIL)
    (IF (OR (ATOM %ASSOC-LIST) (ATOM (CAR %ASSOC-LIST))) (ERROR 14))
    (UNTIL (EQUAL (CAAR %ASSOC-LIST) %ASSOC-KEY) (CAR %ASSOC-LIST))
    (SETQ %ASSOC-LIST (CDR %ASSOC-LIST)))))
