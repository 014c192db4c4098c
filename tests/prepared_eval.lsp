; Loaded before a transcript case (rerun-with=@SOURCE_DIR@/tests/prepared_eval.lsp):
; EVAL becomes a lambda that runs its form as the body of a fresh lambda
; holding a LOOP, which is prepared on its first call in every build that
; prepares lambdas. A case whose forms give themselves to EVAL and alter
; themselves as they run then checks prepared code against the same
; expectation as the list evaluator.
(SETQ EVAL '(LAMBDA (FORM) ((LIST 'LAMBDA NIL (LIST 'LOOP (LIST 'UNTIL T FORM))))))
