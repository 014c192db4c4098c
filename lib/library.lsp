; The whole library: (LOAD "library.lsp") loads lists.lsp, strings.lsp,
; define.lsp and trace.lsp, each found as LOAD finds this file.
(LOAD "lists.lsp")
(LOAD "strings.lsp")
(LOAD "define.lsp")
(LOAD "trace.lsp")
