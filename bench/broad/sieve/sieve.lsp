; quorvin-switches: -h1000000
; The sieve of Eratosthenes on lists: the numbers 2 to 5000 in a list; its
; first element is a prime, and the rest, with the multiples of that prime
; taken out, is a new list built front to back, and sieved in turn.
; BENCH-SIZE rounds; the checksum adds up the count and the sum of the
; primes found in each.
(SETQ INTERVAL '(LAMBDA (LO HI)
  (SLET ((A NIL))
    (LOOP (UNTIL (< HI LO) A)
          (SETQ A (CONS HI A))
          (SETQ HI (- HI 1))))))

; The elements of L that P does not divide, in their order, as a new list.
(SETQ REMOVE-MULTIPLES '(LAMBDA (P L)
  (SLET ((HEAD (CONS NIL NIL)) (LAST HEAD))
    (LOOP (UNTIL (NULL L) (CDR HEAD))
          (IF (<> (REM (CAR L) P) 0)
              (PROGN (RPLACD LAST (CONS (CAR L) NIL))
                     (SETQ LAST (CDR LAST))))
          (SETQ L (CDR L))))))

(SETQ SIEVE '(LAMBDA (L)
  (SLET ((PRIMES NIL))
    (LOOP (UNTIL (NULL L) PRIMES)
          (SETQ PRIMES (CONS (CAR L) PRIMES))
          (SETQ L (REMOVE-MULTIPLES (CAR L) (CDR L)))))))

(SETQ CHECK '(LAMBDA (L)
  (SLET ((S 0))
    (LOOP (UNTIL (NULL L) S)
          (SETQ S (+ S 1 (CAR L)))
          (SETQ L (CDR L))))))

(SETQ ROUND 0)
(SETQ TOTAL 0)
(LOOP (UNTIL (= ROUND BENCH-SIZE))
      (SETQ TOTAL (REM (+ TOTAL (CHECK (SIEVE (INTERVAL 2 5000)))) 1000000007))
      (SETQ ROUND (+ ROUND 1)))
(PRINTC "checksum " TOTAL)
(ERROR 0)
