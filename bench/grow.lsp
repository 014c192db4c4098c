; Keeps N live pairs, then makes G pairs that die at once: what an
; allocation step costs with N pairs live, in heaps that grow. Run in script
; mode with no size switch (bench/grow.sh times it):
;
;   quorvin --script bench/grow.lsp N G
;
; Each step of either loop makes a pair and an integer, 16 bytes.
(SETQ N (INTEGER (TOKEN (CAR *ARGS*))))
(SETQ G (INTEGER (TOKEN (CADR *ARGS*))))
(SETQ KEPT NIL)
(SETQ I 0)
(LOOP (UNTIL (= I N)) (SETQ KEPT (CONS I KEPT)) (SETQ I (+ I 1)))
(SETQ I 0)
(LOOP (UNTIL (= I G)) (CONS I NIL) (SETQ I (+ I 1)))
(PRINTC "kept " (LENGTH KEPT))
