; Merge sort of a list of numbers: (MERGE-SORT '(3 1 2)) gives (1 2 3). (The library's
; SORT, (LOAD "lists.lsp"), sorts with any predicate and keeps equal elements in order.)

(SETQ MERGE '(LAMBDA (A B)
  (COND ((NULL A) B)
        ((NULL B) A)
        ((< (CAR B) (CAR A)) (CONS (CAR B) (MERGE A (CDR B))))
        (T (CONS (CAR A) (MERGE (CDR A) B))))))

; The first N elements of L.
(SETQ TAKE '(LAMBDA (L N)
  (IF (ZEROP N) NIL (CONS (CAR L) (TAKE (CDR L) (- N 1))))))

(SETQ DROP '(LAMBDA (L N)
  (IF (ZEROP N) L (DROP (CDR L) (- N 1)))))

(SETQ MERGE-SORT '(LAMBDA (L)
  (SLET ((HALF (/ (LENGTH L) 2)))
    (IF (ZEROP HALF)
        L
        (MERGE (MERGE-SORT (TAKE L HALF)) (MERGE-SORT (DROP L HALF)))))))
