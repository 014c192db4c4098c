; A shop's discount rules, kept apart from the program that applies them.
; DISCOUNT gives the percentage off an order; TOTAL and ITEMS are the
; program's own functions, which describe the order being priced.
(SETQ DISCOUNT
  '(LAMBDA (CUSTOMER)
     (COND ((EQ CUSTOMER 'STAFF) 20)
           ((> (TOTAL) 100) 10)
           ((> (ITEMS) 5) 5)
           (T 0))))
