; A calculator for arithmetic written in the usual notation, built on the
; tokenizer: (CALC "2 + 3 * (4 - 1)") gives 11.000000.
;
; INPUT holds the text not yet read and LOOKAHEAD the next token; both are
; bound by CALC, so every function below sees them.

(SETQ NEXT-TOKEN '(LAMBDA () (SETQ LOOKAHEAD (TOKEN INPUT))))

(SETQ IS-OP '(LAMBDA (OP) (AND (STRINGP LOOKAHEAD) (STRING= LOOKAHEAD OP))))

(SETQ FACTOR '(LAMBDA ()
  (COND ((NUMBERP LOOKAHEAD) (SLET ((V LOOKAHEAD)) (NEXT-TOKEN) V))
        ((IS-OP "-") (NEXT-TOKEN) (- (FACTOR)))
        ((IS-OP "(")
         (NEXT-TOKEN)
         (SLET ((V (SUM)))
           (IF (IS-OP ")") (NEXT-TOKEN) (ERROR "Missing close parenthesis in CALC"))
           V))
        (T (ERROR "Number expected in CALC")))))

(SETQ PRODUCT '(LAMBDA ()
  (SLET ((VALUE (FACTOR)))
    (LOOP (UNTIL (NOT (OR (IS-OP "*") (IS-OP "/"))) VALUE)
          (IF (IS-OP "*")
              (PROGN (NEXT-TOKEN) (SETQ VALUE (* VALUE (FACTOR))))
              (PROGN (NEXT-TOKEN) (SETQ VALUE (/ VALUE (FACTOR)))))))))

(SETQ SUM '(LAMBDA ()
  (SLET ((VALUE (PRODUCT)))
    (LOOP (UNTIL (NOT (OR (IS-OP "+") (IS-OP "-"))) VALUE)
          (IF (IS-OP "+")
              (PROGN (NEXT-TOKEN) (SETQ VALUE (+ VALUE (PRODUCT))))
              (PROGN (NEXT-TOKEN) (SETQ VALUE (- VALUE (PRODUCT)))))))))

(SETQ CALC '(LAMBDA (TEXT)
  (SLET ((INPUT (CONCAT TEXT "")) (LOOKAHEAD NIL))
    (NEXT-TOKEN)
    (SLET ((RESULT (SUM)))
      (IF (NULL LOOKAHEAD) RESULT (ERROR "Unexpected token in CALC"))))))
