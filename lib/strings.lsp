; String functions: SPLIT, JOIN, UPCASE, DOWNCASE, SEARCH, TRIM and
; PATH-FOLDER. Load with (LOAD "strings.lsp").
;
; Every variable bound here begins with % and the name of its function (see
; lists.lsp). Strings of any length are handled: a text is taken apart with
; CHARS and SUBSTRING, and built from codes 39 at a time (the most STRING
; makes from a list), the pieces joined pairwise, so that a long text is
; copied a few times, not once per piece. Every result is a new string,
; never one of the arguments, so that TOKEN on a result changes nothing
; else. A character is given as its code (#\, reads as 44) or as a string
; of one character. Lengths and positions count bytes, as STRLEN does.

; Joins a new list of strings into one new string, pairwise, pass after
; pass; the list's pairs are reused.
(SETQ %STRINGS-CONCATENATE '(LAMBDA (%CONCATENATE-LIST)
  (SLET ((%CONCATENATE-CURSOR NIL))
    (COND
      ((NULL %CONCATENATE-LIST) (CONCAT "" ""))
      ((NULL (CDR %CONCATENATE-LIST)) (CONCAT (CAR %CONCATENATE-LIST) ""))
      (T (LOOP
           (UNTIL (NULL (CDR %CONCATENATE-LIST)) (CAR %CONCATENATE-LIST))
           (SETQ %CONCATENATE-CURSOR %CONCATENATE-LIST)
           (LOOP
             (UNTIL (OR (NULL %CONCATENATE-CURSOR) (NULL (CDR %CONCATENATE-CURSOR))))
             (RPLACA %CONCATENATE-CURSOR
               (CONCAT (CAR %CONCATENATE-CURSOR) (CADR %CONCATENATE-CURSOR)))
             (RPLACD %CONCATENATE-CURSOR (CDDR %CONCATENATE-CURSOR))
             (SETQ %CONCATENATE-CURSOR (CDR %CONCATENATE-CURSOR)))))))))

; A new string of the codes of a new list, which is cut into pieces of at
; most 39 codes.
(SETQ %STRINGS-FROM-CODES '(LAMBDA (%CODES-LIST)
  (SLET ((%CODES-HEAD (CONS NIL NIL))
         (%CODES-TAIL %CODES-HEAD)
         (%CODES-END NIL)
         (%CODES-NEXT NIL)
         (%CODES-COUNT 0))
    (LOOP
      (UNTIL (NULL %CODES-LIST) (%STRINGS-CONCATENATE (CDR %CODES-HEAD)))
      (SETQ %CODES-END %CODES-LIST)
      (SETQ %CODES-COUNT 1)
      (LOOP
        (UNTIL (OR (= %CODES-COUNT 39) (NULL (CDR %CODES-END))))
        (SETQ %CODES-END (CDR %CODES-END))
        (SETQ %CODES-COUNT (+ %CODES-COUNT 1)))
      (SETQ %CODES-NEXT (CDR %CODES-END))
      (RPLACD %CODES-END NIL)
      (SETQ %CODES-TAIL (CDR (RPLACD %CODES-TAIL (CONS (STRING %CODES-LIST) NIL))))
      (SETQ %CODES-LIST %CODES-NEXT)))))

; The code of a character given as a code or as a one-character string.
; Error 25 for any other value.
(SETQ %STRINGS-CODE '(LAMBDA (%CODE-CHARACTER)
  (COND
    ((AND (STRINGP %CODE-CHARACTER) (= (STRLEN %CODE-CHARACTER) 1)) (CAR (CHARS %CODE-CHARACTER)))
    ((AND (NUMBERP %CODE-CHARACTER) (> %CODE-CHARACTER 0) (< %CODE-CHARACTER 256)
          (EQL %CODE-CHARACTER (INTEGER %CODE-CHARACTER)))
     %CODE-CHARACTER)
    (T (ERROR 25)))))

; The text of `string' from position `start' to just before `end': a new
; string, empty when end is not after start. (SUBSTRING takes a count of 0
; as "to the end", so an empty piece is made here.)
(SETQ %STRINGS-PIECE '(LAMBDA (%PIECE-STRING %PIECE-START %PIECE-END)
  (IF (< %PIECE-START %PIECE-END)
      (SUBSTRING %PIECE-STRING %PIECE-START (- %PIECE-END %PIECE-START))
      (CONCAT "" ""))))

; (SPLIT string character): the list of the pieces of the string between
; the occurrences of the character, empty pieces included: (SPLIT "a,,b" #\,)
; gives ("a" "" "b"), and the empty string gives ("").
(SETQ SPLIT '(LAMBDA (%SPLIT-STRING %SPLIT-CHARACTER)
  (SLET ((%SPLIT-CODES (CHARS %SPLIT-STRING))
         (%SPLIT-CODE (%STRINGS-CODE %SPLIT-CHARACTER))
         (%SPLIT-HEAD (CONS NIL NIL))
         (%SPLIT-TAIL %SPLIT-HEAD)
         (%SPLIT-START 0)
         (%SPLIT-POSITION 0))
    (LOOP
      (UNTIL (NULL %SPLIT-CODES)
        (RPLACD %SPLIT-TAIL (CONS (%STRINGS-PIECE %SPLIT-STRING %SPLIT-START %SPLIT-POSITION) NIL))
        (CDR %SPLIT-HEAD))
      (IF (= (CAR %SPLIT-CODES) %SPLIT-CODE)
          (PROGN
            (SETQ %SPLIT-TAIL
              (CDR (RPLACD %SPLIT-TAIL
                     (CONS (%STRINGS-PIECE %SPLIT-STRING %SPLIT-START %SPLIT-POSITION) NIL))))
            (SETQ %SPLIT-START (+ %SPLIT-POSITION 1))))
      (SETQ %SPLIT-POSITION (+ %SPLIT-POSITION 1))
      (SETQ %SPLIT-CODES (CDR %SPLIT-CODES))))))

; (JOIN strings [separator]): one new string of the strings of the list,
; with the separator (a string; none when it is left out) between each two.
; The empty list gives "". Error 8 for an element that is not a string.
(SETQ JOIN '(LAMBDA (%JOIN-LIST (%JOIN-SEPARATOR . ""))
  (SLET ((%JOIN-HEAD (CONS NIL NIL))
         (%JOIN-TAIL %JOIN-HEAD))
    (IF (NOT (STRINGP %JOIN-SEPARATOR)) (ERROR 8))
    (LOOP
      (UNTIL (ATOM %JOIN-LIST) (IF %JOIN-LIST (ERROR 3)))
      (IF (NOT (STRINGP (CAR %JOIN-LIST))) (ERROR 8))
      (IF (NOT (EQ %JOIN-TAIL %JOIN-HEAD))
          (SETQ %JOIN-TAIL (CDR (RPLACD %JOIN-TAIL (CONS %JOIN-SEPARATOR NIL)))))
      (SETQ %JOIN-TAIL (CDR (RPLACD %JOIN-TAIL (CONS (CAR %JOIN-LIST) NIL))))
      (SETQ %JOIN-LIST (CDR %JOIN-LIST)))
    (%STRINGS-CONCATENATE (CDR %JOIN-HEAD)))))

; A new string of `string' with each code from `low' to `high' moved by
; `shift'.
(SETQ %STRINGS-SHIFT '(LAMBDA (%SHIFT-STRING %SHIFT-LOW %SHIFT-HIGH %SHIFT-BY)
  (SLET ((%SHIFT-CODES (CHARS %SHIFT-STRING))
         (%SHIFT-CURSOR %SHIFT-CODES))
    (LOOP
      (UNTIL (NULL %SHIFT-CURSOR))
      (IF (AND (>= (CAR %SHIFT-CURSOR) %SHIFT-LOW) (<= (CAR %SHIFT-CURSOR) %SHIFT-HIGH))
          (RPLACA %SHIFT-CURSOR (+ (CAR %SHIFT-CURSOR) %SHIFT-BY)))
      (SETQ %SHIFT-CURSOR (CDR %SHIFT-CURSOR)))
    (%STRINGS-FROM-CODES %SHIFT-CODES))))

; (UPCASE string), (DOWNCASE string): a new string with the letters a to z
; made upper case, or A to Z lower case; every other byte stays as it is.
(SETQ UPCASE '(LAMBDA (%UPCASE-STRING) (%STRINGS-SHIFT %UPCASE-STRING 97 122 -32)))
(SETQ DOWNCASE '(LAMBDA (%DOWNCASE-STRING) (%STRINGS-SHIFT %DOWNCASE-STRING 65 90 32)))

; (SEARCH part string [start]): the position of the first occurrence of
; part in string at or after position start (0 when left out), or NIL.
; The empty part is found at start itself.
(SETQ SEARCH '(LAMBDA (%SEARCH-PART %SEARCH-STRING (%SEARCH-START . 0))
  (SLET ((%SEARCH-FIRST (CHARS %SEARCH-PART))
         (%SEARCH-CODES (CHARS %SEARCH-STRING))
         (%SEARCH-PART-LENGTH (STRLEN %SEARCH-PART))
         (%SEARCH-LAST (- (STRLEN %SEARCH-STRING) %SEARCH-PART-LENGTH))
         (%SEARCH-POSITION (BAND %SEARCH-START)))
    (IF (MINUSP %SEARCH-POSITION) (SETQ %SEARCH-POSITION 0))
    (COND
      ((> %SEARCH-POSITION %SEARCH-LAST) NIL)
      ((ZEROP %SEARCH-PART-LENGTH) %SEARCH-POSITION)
      (T (SETQ %SEARCH-FIRST (CAR %SEARCH-FIRST))
         (SETQ %SEARCH-CODES (%STRINGS-SKIP %SEARCH-POSITION %SEARCH-CODES))
         (LOOP
           (UNTIL (> %SEARCH-POSITION %SEARCH-LAST) NIL)
           (UNTIL (AND (= (CAR %SEARCH-CODES) %SEARCH-FIRST)
                       (STRING= (SUBSTRING %SEARCH-STRING %SEARCH-POSITION %SEARCH-PART-LENGTH)
                                %SEARCH-PART))
             %SEARCH-POSITION)
           (SETQ %SEARCH-POSITION (+ %SEARCH-POSITION 1))
           (SETQ %SEARCH-CODES (CDR %SEARCH-CODES))))))))

; The list without its first n pairs.
(SETQ %STRINGS-SKIP '(LAMBDA (%SKIP-N %SKIP-LIST)
  (LOOP
    (UNTIL (ZEROP %SKIP-N) %SKIP-LIST)
    (SETQ %SKIP-LIST (CDR %SKIP-LIST))
    (SETQ %SKIP-N (- %SKIP-N 1)))))

; (TRIM string): a new string without the blanks, tabs and line ends (the
; codes 9 to 13 and 32) at its start and its end.
(SETQ TRIM '(LAMBDA (%TRIM-STRING)
  (SLET ((%TRIM-CODES (CHARS %TRIM-STRING))
         (%TRIM-POSITION 0)
         (%TRIM-START NIL)
         (%TRIM-END 0))
    (LOOP
      (UNTIL (NULL %TRIM-CODES))
      (IF (NOT (OR (= (CAR %TRIM-CODES) 32)
                   (AND (>= (CAR %TRIM-CODES) 9) (<= (CAR %TRIM-CODES) 13))))
          (PROGN
            (IF (NULL %TRIM-START) (SETQ %TRIM-START %TRIM-POSITION))
            (SETQ %TRIM-END (+ %TRIM-POSITION 1))))
      (SETQ %TRIM-POSITION (+ %TRIM-POSITION 1))
      (SETQ %TRIM-CODES (CDR %TRIM-CODES)))
    (IF (NULL %TRIM-START)
        (CONCAT "" "")
        (%STRINGS-PIECE %TRIM-STRING %TRIM-START %TRIM-END)))))

; (PATH-FOLDER path): the part of a file's path up to and including its last
; slash, "" when it has none: (LOAD (CONCAT (PATH-FOLDER *SCRIPT*) "x.lsp"))
; loads the file x.lsp that lies beside a script.
(SETQ PATH-FOLDER '(LAMBDA (%FOLDER-PATH)
  (SLET ((%FOLDER-CODES (CHARS %FOLDER-PATH))
         (%FOLDER-POSITION 0)
         (%FOLDER-END 0))
    (LOOP
      (UNTIL (NULL %FOLDER-CODES))
      (SETQ %FOLDER-POSITION (+ %FOLDER-POSITION 1))
      (IF (= (CAR %FOLDER-CODES) 47) (SETQ %FOLDER-END %FOLDER-POSITION))
      (SETQ %FOLDER-CODES (CDR %FOLDER-CODES)))
    (%STRINGS-PIECE %FOLDER-PATH 0 %FOLDER-END))))
