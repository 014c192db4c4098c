/* The C host that exercises every function of quorvin.h. Each check that
 * fails is counted and described; the process ends with status 1 if any
 * did. Nothing may reach the process's standard output or standard error
 * from the library: both are redirected to a file while the library runs,
 * and the file must stay empty. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <fenv.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <quorvin.h>

/* Raised by CHECK and read once, at the end of main, to choose the exit status. Checks also run on
   the thread that testNativeStack starts, but main is waiting in pthread_join at that time, so the
   plain counter needs no lock. */
static int failures = 0;
/* Failure text is held here instead of being printed at once. Descriptors 1 and 2 point at the
   capture file while the tests run, and a message sent there would look like output of the
   library. main writes the report after restoring them. */
static char report[1 << 16];
static size_t reportLength = 0;

/* A failed check does not stop the test: the code after it still runs, so it must cope with what
   the failure left behind. The condition is evaluated once, and the message arguments are
   evaluated on failure alone. Many conditions do needed work, such as registering a function or
   starting a thread, so the macro cannot be compiled out. The do/while wrapper makes it one
   statement, usable after an unbraced if. */
#define CHECK(condition, ...)                                                         \
  do {                                                                                \
    if (!(condition)) {                                                               \
      ++failures;                                                                     \
      reportLength += (size_t)snprintf(report + reportLength, sizeof report - reportLength, \
                                       "%s:%d: %s: ", __FILE__, __LINE__, #condition); \
      reportLength += (size_t)snprintf(report + reportLength, sizeof report - reportLength, \
                                       __VA_ARGS__);                                  \
      reportLength += (size_t)snprintf(report + reportLength, sizeof report - reportLength, "\n"); \
    }                                                                                 \
  } while (0)

/* ------------------------------------------------------------------------
 * Console callbacks */
static char output[1 << 14];
/* Shared by the sessions opened with collectOutput. Setting it to 0 is enough to start a fresh
   capture, because the next chunk overwrites the old text from the front and puts its own
   terminator behind it. */
static size_t outputLength = 0;
static void collectOutput(void *userdata, const char *bytes, size_t length) {
  (void)userdata;
  /* The strict comparison keeps one byte for the terminator, so the length reaches at most 16383
     in the buffer of 16384. A chunk that does not fit is dropped whole. */
  if (outputLength + length < sizeof output) {
    memcpy(output + outputLength, bytes, length);
    outputLength += length;
    output[outputLength] = 0;
  }
}

/* The text that feedInput hands out, with its null byte as the end. A test that replaces it must
   also set inputRead to 0, or reading starts in the middle of the new text. */
static const char *input = "";
static size_t inputRead = 0;
/* Set: at the end of the input the host ends the wait as a host does when
 * it is interrupted, with quorvin_interrupt. */
static int interruptAtEnd = 0;
/* The library's read callback: it returns how many bytes it stored, and 0 for the end of the
   input. The interrupt is raised before that 0 is returned, so it is already pending when the
   library sees the read come back empty. */
static size_t feedInput(void *userdata, char *buffer, size_t size) {
  (void)userdata;
  /* One byte at a time, so that READ and READLINE see the input arrive in
   * pieces. */
  if (input[inputRead] == 0 && interruptAtEnd) quorvin_interrupt();
  /* inputRead stays on the null byte, so further calls keep reporting the end until a test
     installs new input. */
  if (input[inputRead] == 0 || size == 0) return 0;
  buffer[0] = input[inputRead++];
  return 1;
}

/* Opens an interpreter wired to the two callbacks above. The sizes replace the defaults even when
   they are 0; testFatalErrors shows that 0 is accepted where 4095 heap bytes are refused, so 0 is
   not taken as a tiny area. On failure the check is recorded and NULL is returned; on success the
   caller must close the interpreter. */
static quorvin *openWith(size_t heap, size_t stack, size_t strings) {
  quorvin_options options;
  quorvin_options_init(&options);
  options.heap_bytes = heap;
  options.stack_bytes = stack;
  options.string_bytes = strings;
  options.write = collectOutput;
  options.read = feedInput;
  quorvin_result result;
  quorvin *q = quorvin_open(&options, &result);
  CHECK(q != NULL, "open failed: %s", result.text);
  return q;
}

/* Evaluates `text`; the status, and the printed value (or the error's
 * text) in `printed`. */
static char printed[4096];
/* The full result of the latest run, for checks of code, line, file and backtrace. The next run
   overwrites it. After a success its value handle has already been released, so it must not be
   used. */
static quorvin_result last;
/* The basis of both EXPECT macros. It prints the value before releasing its handle, so callers
   compare text and have nothing to free. Since `printed` is shared and overwritten by each call, a
   caller that needs an older text must copy it first. */
static quorvin_status run(quorvin *q, const char *text) {
  quorvin_status status = quorvin_eval_string(q, text, strlen(text), &last);
  if (status == QUORVIN_OK) {
    quorvin_print(q, last.value, 0, printed, sizeof printed);
    quorvin_release(q, last.value);
  } else {
    /* The error text goes through "%s" so that a percent sign in it is not taken as a conversion. */
    snprintf(printed, sizeof printed, "%s", last.text);
  }
  return status;
}

/* Compares the quoted printed form, which keeps types apart: the integer 3 prints as 3, while a
   string holding the same digit prints with quotes round it. */
#define EXPECT_VALUE(q, text, expected)                                              \
  do {                                                                               \
    quorvin_status s_ = run((q), (text));                                            \
    CHECK(s_ == QUORVIN_OK && strcmp(printed, (expected)) == 0, "%s gave status %d, %s", \
          (text), (int)s_, printed);                                                 \
  } while (0)

/* Serves exit requests and fatal errors as well as ordinary errors, which is why the status is a
   parameter. On these paths `printed` holds the error text, so the message is compared whole, not
   as a prefix. */
#define EXPECT_FAILURE(q, text, status, errorCode, message)                          \
  do {                                                                               \
    quorvin_status s_ = run((q), (text));                                            \
    CHECK(s_ == (status) && last.code == (errorCode) && strcmp(printed, (message)) == 0, \
          "%s gave status %d, code %d, %s", (text), (int)s_, last.code, printed);    \
  } while (0)

/* ------------------------------------------------------------------------
 * Evaluation, errors and exit requests */
static void testEvaluation(void) {
  /* This test has to be the first one that main runs: a check further down expects outputLength to
     be still 0, and nothing here resets it. */
  quorvin *q = openWith(0, 0, 0);
  EXPECT_VALUE(q, "(+ 1 2)", "3");
  /* A text may hold several forms, and the value is that of the last one. Reals print with seven
     decimals until FLOAT-FORMAT changes that. */
  EXPECT_VALUE(q, "1 2 (SETQ X (LIST 'A \"b\" 1.5))", "(A \"b\" 1.5000000)");
  EXPECT_VALUE(q, "", "NIL");
  EXPECT_VALUE(q, "  ; nothing but a comment", "NIL");
  /* Evaluating the symbol that marks the end of input is an ordinary success and is not mistaken
     for the end of the text. */
  EXPECT_VALUE(q, "*EOF*", "*EOF*");
  /* ERRORSET turns an error into its code as a value. The 3 here is the same code that the
     unguarded (CAR 'A) reports next. */
  EXPECT_VALUE(q, "(ERRORSET (CAR 'A))", "3");

  EXPECT_FAILURE(q, "(CAR 'A)", QUORVIN_ERROR, 3, "List argument expected");
  /* Text from a string has no file name, and the backtrace stays empty until BACKTRACE asks for
     one. */
  CHECK(last.line == 1 && last.file == NULL && strcmp(last.backtrace, "") == 0, "line %d", last.line);
  EXPECT_FAILURE(q, "1\n\n  (CDR\n 5)", QUORVIN_ERROR, 3, "List argument expected");
  CHECK(last.line == 3, "the failing form begins on line 3, not %d", last.line);
  EXPECT_FAILURE(q, "(ERROR \"Oops\")", QUORVIN_ERROR, 1, "Oops");
  EXPECT_FAILURE(q, "(1 2", QUORVIN_ERROR, 44, "EOF inside list");
  /* An error ends the forms after it; the bindings of the abandoned frames
   * are undone. */
  EXPECT_FAILURE(q, "(SETQ Y 1) ((LAMBDA (Y) (CAR Y)) 5) (SETQ Y 2)", QUORVIN_ERROR, 3,
                 "List argument expected");
  /* Three outcomes can be told apart here: 1 is right, 5 would mean that the binding made by the
     lambda survived the error, and 2 would mean that the form after the error still ran. */
  EXPECT_VALUE(q, "Y", "1");
  /* The culprit and the traceback, as the console writes them on standard
   * error; the next failure replaces them. */
  EXPECT_FAILURE(q, "(SETQ F '(LAMBDA (Z) (+ Z 1))) (F 'A)", QUORVIN_ERROR, 4, "Numeric argument expected");
  /* The culprit line shows evaluated arguments: F was called with the symbol A, so (+ Z 1) appears
     as + given A, 1. The traceback names the function that was active. */
  CHECK(strcmp(quorvin_error_details(q), "+ given A, 1\nTraceback, innermost call first:\n  F\n") == 0,
        "details: [%s]", quorvin_error_details(q));
  EXPECT_FAILURE(q, "(SQURE 12)", QUORVIN_ERROR, 11, "Illegal function");
  CHECK(strcmp(quorvin_error_details(q), "(SQURE 12): SQURE is undefined\n") == 0, "details: [%s]",
        quorvin_error_details(q));

  /* The backtrace BACKTRACE asks for comes with the result, not on any
   * stream. */
  EXPECT_VALUE(q, "(BACKTRACE 2)", "2");
  EXPECT_FAILURE(q, "((LAMBDA (X) (CAR X)) 5)", QUORVIN_ERROR, 3, "List argument expected");
  /* The innermost evaluation comes first, each followed by its argument: CAR was given 5, and the
     lambda round it had bound X to 5. The count of 2 set above covers exactly these two
     evaluations. */
  CHECK(strcmp(last.backtrace, "Backtrace\nEval:  (CAR X)\n  Arg:  5\nEval:  ((LAMBDA (X) (CAR X)) 5)\n"
                               "  Arg1 : X = 5\n") == 0,
        "backtrace: [%s]", last.backtrace);
  EXPECT_VALUE(q, "(BACKTRACE 0)", "0");
  CHECK(outputLength == 0, "nothing printed, yet: [%s]", output);

  /* Exit requests come back; the interpreter goes on. */
  EXPECT_FAILURE(q, "(ERROR 0)", QUORVIN_EXIT, 0, "");
  EXPECT_FAILURE(q, "(ERROR \"Bye\" 0)", QUORVIN_EXIT, 0, "Bye");
  /* The bare symbol ends the text like an exit request, so Z keeps 1. Quoted, as in the check of
     'EXIT below, such a symbol is plain data. */
  EXPECT_FAILURE(q, "(SETQ Z 1) exit-now (SETQ Z 2)", QUORVIN_EXIT, 0, "");
  EXPECT_VALUE(q, "Z", "1");
  /* Code 0 can be caught: inside ERRORSET the exit request becomes the value 0. Negative codes
     behave differently, as testFatalErrors shows. */
  EXPECT_VALUE(q, "(ERRORSET (ERROR 0))", "0");
  EXPECT_VALUE(q, "'EXIT", "EXIT");

  /* A file, as LOAD loads it. */
  char path[] = "/tmp/quorvin-embed-XXXXXX";
  /* mkstemp writes the chosen name over the X characters, so the path has to be a writable array
     and not a pointer to a literal. */
  int fd = mkstemp(path);
  CHECK(fd >= 0, "mkstemp");
  const char *program = "(SETQ FROM-FILE 7)\n(CAR FROM-FILE)\n";
  CHECK(write(fd, program, strlen(program)) == (ssize_t)strlen(program), "write");
  close(fd);
  quorvin_result result;
  CHECK(quorvin_eval_file(q, path, &result) == QUORVIN_ERROR && result.code == 3 && result.line == 2 &&
            result.file != NULL && strcmp(result.file, path) == 0,
        "file error: %d line %d", result.code, result.line);
  EXPECT_VALUE(q, "FROM-FILE", "7");
  fd = open(path, O_WRONLY | O_TRUNC);
  CHECK(write(fd, "(SETQ FROM-FILE 8)", 18) == 18, "write");
  close(fd);
  CHECK(quorvin_eval_file(q, path, &result) == QUORVIN_OK, "file: %s", result.text);
  quorvin_print(q, result.value, 0, printed, sizeof printed);
  CHECK(strcmp(printed, "T") == 0, "LOAD's value: %s", printed);
  quorvin_release(q, result.value);
  EXPECT_VALUE(q, "FROM-FILE", "8");
  unlink(path);
  /* A file that does not exist is reported through the value and not the status: the call succeeds
     with NIL, where a file that was loaded gives T. A host has to look at the value to tell them
     apart. */
  CHECK(quorvin_eval_file(q, path, &result) == QUORVIN_OK, "missing file");
  CHECK(quorvin_type_of(q, result.value) == QUORVIN_NIL, "a missing file gives NIL");
  quorvin_release(q, result.value);
  quorvin_close(q);
}

/* ------------------------------------------------------------------------
 * Values */
static void testValues(void) {
  quorvin *q = openWith(0, 0, 0);
  char text[64];
  int32_t i = 0;
  double d = 0;

  quorvin_value n = quorvin_integer(q, -42);
  quorvin_value r = quorvin_real(q, 2.5);
  /* The length is passed explicitly and counts the quotes: 1 for a, 1 for the space, 8 for the
     quoted word, 1 for the space and 4 for text make 15. */
  quorvin_value s = quorvin_string(q, "a \"quoted\" text", 15);
  quorvin_value y = quorvin_symbol(q, "FOO", 3);
  quorvin_value nil = quorvin_nil(q);
  quorvin_value t = quorvin_true(q);
  CHECK(quorvin_type_of(q, n) == QUORVIN_INTEGER && quorvin_to_integer(q, n, &i) && i == -42, "integer");
  CHECK(quorvin_type_of(q, r) == QUORVIN_REAL && quorvin_to_real(q, r, &d) && d == 2.5, "real");
  /* Conversion goes one way. An integer can be read as a real, but the next check shows that a
     real is refused as an integer and is not rounded. */
  CHECK(quorvin_to_real(q, n, &d) && d == -42.0, "an integer read as a real");
  CHECK(!quorvin_to_integer(q, r, &i) && !quorvin_to_integer(q, s, &i), "only integers are integers");
  CHECK(quorvin_type_of(q, s) == QUORVIN_STRING, "string");
  CHECK(quorvin_to_string(q, s, text, sizeof text) == 15 && strcmp(text, "a \"quoted\" text") == 0, "%s", text);
  /* The return value is the full length even when the text is cut. A size of 4 leaves room for
     three characters and the terminator, yet 15 comes back, so a host can tell how large a buffer
     it needs. */
  CHECK(quorvin_to_string(q, s, text, 4) == 15 && strcmp(text, "a \"") == 0, "cut: %s", text);
  CHECK(quorvin_to_string(q, y, text, sizeof text) == 3 && strcmp(text, "FOO") == 0, "symbol name");
  /* The failure value is the largest size_t, because 0 has to remain a possible length for an
     empty string. */
  CHECK(quorvin_to_string(q, n, text, sizeof text) == (size_t)-1, "an integer has no text");
  CHECK(quorvin_type_of(q, nil) == QUORVIN_NIL && quorvin_type_of(q, NULL) == QUORVIN_NIL, "nil");
  CHECK(quorvin_type_of(q, y) == QUORVIN_SYMBOL, "symbol");

  quorvin_value elements[] = {n, r, s, y, nil};
  quorvin_value list = quorvin_list(q, 5, elements);
  quorvin_print(q, list, 0, printed, sizeof printed);
  CHECK(strcmp(printed, "(-42 2.5000000 \"a \"quoted\" text\" FOO NIL)") == 0, "list: %s", printed);
  quorvin_print(q, list, 1, printed, sizeof printed);
  CHECK(strcmp(printed, "(-42 2.5000000 a \"quoted\" text FOO NIL)") == 0, "plain: %s", printed);
  /* Unlike quorvin_to_string, cut printing returns the buffer size and not the full length: size 6
     gives 6 and the five characters "(-42 ". A result equal to the size therefore means that the
     text was cut. */
  CHECK(quorvin_print(q, list, 0, text, 6) == 6 && strcmp(text, "(-42 ") == 0, "cut print: %s", text);
  quorvin_value pair = quorvin_cons(q, n, t);
  quorvin_print(q, pair, 0, printed, sizeof printed);
  CHECK(strcmp(printed, "(-42 . T)") == 0, "pair: %s", printed);
  quorvin_value head = quorvin_car(q, pair), tail = quorvin_cdr(q, pair);
  CHECK(quorvin_to_integer(q, head, &i) && i == -42 && quorvin_type_of(q, tail) == QUORVIN_SYMBOL, "car, cdr");
  /* Taking car or cdr of an atom gives a NULL handle instead of raising an error, and NIL counts
     as an atom here. quorvin_type_of reads NULL as NIL, so a host that must tell the two apart has
     to compare the pointer. */
  CHECK(quorvin_car(q, n) == NULL && quorvin_cdr(q, nil) == NULL, "car of an atom");
  /* A copy is a handle of its own: releasing the original must leave the list reachable through
     the copy. */
  quorvin_value copy = quorvin_copy(q, list);
  quorvin_release(q, list);
  quorvin_print(q, copy, 0, printed, sizeof printed);
  CHECK(strncmp(printed, "(-42 ", 5) == 0, "copy outlives the original: %s", printed);

  /* A long list prints as far as the buffer goes. */
  run(q, "(SETQ C NIL) (SETQ I 0) (LOOP (UNTIL (= I 500)) (SETQ C (CONS I C)) (SETQ I (+ I 1)))");
  /* The loop above puts 0 to 499 on the front one after another, so the list begins with 499 498.
     In a buffer of 100 the printed text is 99 characters and a terminator. */
  quorvin_value c = quorvin_get_value(q, quorvin_symbol(q, "C", 1));
  CHECK(quorvin_print(q, c, 0, printed, 100) == 100 && strlen(printed) == 99 && strncmp(printed, "(499 498 ", 9) == 0,
        "cut: %s", printed);
  EXPECT_VALUE(q, "(+ 1 1)", "2"); /* the stopped printing left no interrupt behind */

  /* Symbols' values and properties. */
  quorvin_value x = quorvin_symbol(q, "X", 1);
  /* An unbound symbol still yields a handle, to the symbol *UNDEFINED*. NULL is what comes back
     when the argument is no symbol at all, as the check with the number below shows. */
  CHECK(quorvin_type_of(q, quorvin_get_value(q, x)) == QUORVIN_SYMBOL, "unbound X");
  quorvin_print(q, quorvin_get_value(q, x), 0, printed, sizeof printed);
  CHECK(strcmp(printed, "*UNDEFINED*") == 0, "unbound: %s", printed);
  CHECK(quorvin_set_value(q, x, pair) == QUORVIN_OK, "set X");
  EXPECT_VALUE(q, "X", "(-42 . T)");
  CHECK(quorvin_set_value(q, t, n) == QUORVIN_ERROR, "T cannot be set");
  quorvin_result result;
  /* quorvin_set_value returns a bare status, so the code of its failure has to be fetched with
     quorvin_last_result before another call can replace it. */
  CHECK(quorvin_last_result(q, &result) == QUORVIN_ERROR && result.code == 13, "code %d", result.code);
  CHECK(quorvin_set_value(q, n, n) == QUORVIN_ERROR && quorvin_last_result(q, &result) == QUORVIN_ERROR &&
            result.code == 7,
        "a number is no symbol");
  CHECK(quorvin_get_value(q, n) == NULL, "value of a number");
  quorvin_value colour = quorvin_symbol(q, "COLOUR", 6);
  CHECK(quorvin_type_of(q, quorvin_get_property(q, y, colour)) == QUORVIN_NIL, "no property yet");
  CHECK(quorvin_put_property(q, y, colour, s) == QUORVIN_OK, "put");
  /* Both sides see the same property list: what the host puts is found by GET here, and what PUT
     stores in Lisp is read back by the host below. */
  EXPECT_VALUE(q, "(GET 'FOO 'COLOUR)", "\"a \"quoted\" text\"");
  run(q, "(PUT 'FOO 'SIZE 3)");
  quorvin_value size = quorvin_get_property(q, y, quorvin_symbol(q, "SIZE", 4));
  CHECK(quorvin_to_integer(q, size, &i) && i == 3, "property set in Lisp");
  CHECK(quorvin_put_property(q, n, colour, s) == QUORVIN_ERROR, "put on a number");

  /* Calls of function values. */
  quorvin_value args[2] = {quorvin_integer(q, 3), quorvin_integer(q, 4)};
  quorvin_result call;
  run(q, "(SETQ ADD '(LAMBDA (A B) (+ A B)))");
  quorvin_value add = quorvin_get_value(q, quorvin_symbol(q, "ADD", 3));
  /* quorvin_call must come first in the condition: && then reads the value only if the call
     succeeded. The value belongs to the host, which releases it afterwards. */
  CHECK(quorvin_call(q, add, 2, args, &call) == QUORVIN_OK && quorvin_to_integer(q, call.value, &i) && i == 7,
        "lambda call");
  quorvin_release(q, call.value);
  CHECK(quorvin_call(q, quorvin_symbol(q, "CONS", 4), 2, args, &call) == QUORVIN_OK, "call by symbol");
  quorvin_print(q, call.value, 0, printed, sizeof printed);
  CHECK(strcmp(printed, "(3 . 4)") == 0, "CONS: %s", printed);
  quorvin_release(q, call.value);
  quorvin_value car = quorvin_get_value(q, quorvin_symbol(q, "CAR", 3));
  CHECK(quorvin_type_of(q, car) == QUORVIN_SUBR, "CAR is a Subr");
  quorvin_value quotedList[1] = {pair};
  CHECK(quorvin_call(q, car, 1, quotedList, &call) == QUORVIN_OK && quorvin_to_integer(q, call.value, &i) &&
            i == -42,
        "a built-in applied");
  quorvin_release(q, call.value);
  /* A failed call gives a NULL value, so there is nothing to release. The codes of these three
     checks differ by cause: 3 for a wrong argument, 2 for a wrong argument count and 11 for
     something that is not a function. */
  CHECK(quorvin_call(q, car, 1, args, &call) == QUORVIN_ERROR && call.code == 3 && call.value == NULL,
        "(CAR 3): %d", call.code);
  CHECK(quorvin_call(q, car, 0, NULL, &call) == QUORVIN_ERROR && call.code == 2, "(CAR): %d", call.code);
  CHECK(quorvin_call(q, n, 0, NULL, &call) == QUORVIN_ERROR && call.code == 11, "a number applied");
  quorvin_close(q);
}

/* ------------------------------------------------------------------------
 * quorvin_call against evaluation: the function value `function` and the
 * elements of the list `arguments` (both evaluated) applied from the host
 * give what evaluating `form` gives: the status, the code, the value or the
 * text, the backtrace, and the value of `after` evaluated afterwards (the
 * bindings undone). */
static void expectCallAsEvaluated(quorvin *q, const char *function, const char *arguments, const char *form,
                                  const char *after) {
  /* Copies are needed because the steps below reuse the shared `printed` and `last`: the result of
     the call must survive three more evaluations before everything has been compared. */
  char called[sizeof printed], calledBacktrace[1024], calledAfter[sizeof printed];
  /* The loop below does not test this limit, so argument lists must stay within 300 elements. The
     longest one that testCalls passes has 256. */
  quorvin_value args[300];
  size_t count = 0;
  quorvin_result r;
  quorvin_eval_string(q, function, strlen(function), &r);
  quorvin_value f = r.value;
  quorvin_eval_string(q, arguments, strlen(arguments), &r);
  quorvin_value list = r.value;
  /* The walk starts from a copy because it releases each pair it leaves, while the list's own
     handle is still needed for the release at the end. For (3 4) it stores 3 and 4 and stops at
     the closing NIL with count 2; for NIL it leaves count at 0. */
  for (quorvin_value cell = quorvin_copy(q, list); quorvin_type_of(q, cell) == QUORVIN_PAIR;) {
    args[count++] = quorvin_car(q, cell);
    quorvin_value next = quorvin_cdr(q, cell);
    quorvin_release(q, cell);
    cell = next;
  }
  const quorvin_status callStatus = quorvin_call(q, f, count, args, &r);
  const int callCode = r.code;
  if (callStatus == QUORVIN_OK) {
    quorvin_print(q, r.value, 0, called, sizeof called);
    quorvin_release(q, r.value);
  } else {
    snprintf(called, sizeof called, "%s", r.text);
  }
  /* Only an ordinary error has its backtrace compared. For the other statuses both sides are set
     to an empty text, so they match. */
  snprintf(calledBacktrace, sizeof calledBacktrace, "%s", callStatus == QUORVIN_ERROR ? r.backtrace : "");
  /* `after` is evaluated between the two runs, so that a binding left behind by the call shows up
     before evaluating `form` can cover it. */
  run(q, after);
  snprintf(calledAfter, sizeof calledAfter, "%s", printed);

  const quorvin_status evalStatus = run(q, form);
  const int evalCode = last.code;
  char evalBacktrace[1024];
  snprintf(evalBacktrace, sizeof evalBacktrace, "%s", evalStatus == QUORVIN_ERROR ? last.backtrace : "");
  /* At this point `printed` holds the outcome of `form`. The comparison has to come before `after`
     is run again, since that overwrites it. */
  CHECK(callStatus == evalStatus && callCode == evalCode && strcmp(called, printed) == 0,
        "%s called: status %d code %d %s; evaluated: status %d code %d %s", form, (int)callStatus, callCode, called,
        (int)evalStatus, evalCode, printed);
  CHECK(strcmp(calledBacktrace, evalBacktrace) == 0, "%s: backtrace called [%s], evaluated [%s]", form,
        calledBacktrace, evalBacktrace);
  run(q, after);
  CHECK(strcmp(calledAfter, printed) == 0, "%s: afterwards %s, evaluated %s", form, calledAfter, printed);
  for (size_t i = 0; i < count; ++i) quorvin_release(q, args[i]);
  quorvin_release(q, list);
  quorvin_release(q, f);
}

static void testCalls(void) {
  quorvin *q = openWith(0, 0, 0);
  /* Y has a value outside the lambdas and is also the parameter of FAILS. Evaluating Y after a
     failed call must give OUTSIDE; giving 5 would mean that the binding was not undone. */
  run(q, "(SETQ ADD '(LAMBDA (A B) (+ A B))) (SETQ OPT '(LAMBDA (A (B . 10)) (LIST A B)))"
         "(SETQ ID '(LAMBDA (X) X)) (SETQ FAILS '(LAMBDA (Y) (CAR Y))) (SETQ Y 'OUTSIDE)"
         "(SETQ ALL '(LAMBDA L L)) (SETQ NONE '(LAMBDA () 'NONE)) (SETQ G 'CONS)");
  /* The first pass runs with BACKTRACE at 0 and the second with 3, so that the recorded backtraces
     of a call and of an evaluation are compared as well as values and codes. */
  for (int traced = 0; traced <= 1; ++traced) {
    run(q, traced ? "(BACKTRACE 3)" : "(BACKTRACE 0)");
    /* Lambdas, by value and by name; twice, so that the second call runs
     * prepared. */
    for (int again = 0; again < 2; ++again) {
      /* Unquoted, ADD evaluates to the lambda itself; quoted, as in the next line, it stays a
         symbol that the call has to look up. */
      expectCallAsEvaluated(q, "ADD", "'(3 4)", "(ADD 3 4)", "Y");
      expectCallAsEvaluated(q, "'ADD", "'(3 4)", "(ADD 3 4)", "Y");
      expectCallAsEvaluated(q, "OPT", "'(1)", "((LAMBDA (A (B . 10)) (LIST A B)) 1)", "Y");
      expectCallAsEvaluated(q, "'ID", "'((A B))", "(ID '(A B))", "Y");
      /* The argument is the symbol Y, which has a value. A call that evaluated its arguments a
         second time would return OUTSIDE instead of Y, which is why the matching form quotes it. */
      expectCallAsEvaluated(q, "'ID", "'(Y)", "(ID 'Y)", "Y");
      expectCallAsEvaluated(q, "'FAILS", "'(5)", "(FAILS 5)", "Y");
      /* Here the function value is the lambda and not its name, so the form to compare with spells
         the lambda out. (FAILS 'A) would put the name into the backtrace and the texts would
         differ. */
      expectCallAsEvaluated(q, "FAILS", "'(A)", "((LAMBDA (Y) (CAR Y)) 'A)", "Y");
      expectCallAsEvaluated(q, "'ADD", "'(1)", "(ADD 1)", "Y");
      expectCallAsEvaluated(q, "'ADD", "'(1 2 3)", "(ADD 1 2 3)", "Y");
      expectCallAsEvaluated(q, "'NONE", "NIL", "(NONE)", "Y");
      expectCallAsEvaluated(q, "'ALL", "'(1 A)", "(ALL 1 'A)", "Y");
    }
    /* Built-ins, a symbol whose value names one, a special form, and
     * what cannot be applied. */
    expectCallAsEvaluated(q, "'CONS", "'(1 2)", "(CONS 1 2)", "Y");
    expectCallAsEvaluated(q, "'CAR", "'(5)", "(CAR 5)", "Y");
    expectCallAsEvaluated(q, "'CAR", "'(1 2)", "(CAR 1 2)", "Y");
    expectCallAsEvaluated(q, "'G", "'(1 2)", "(G 1 2)", "Y");
    expectCallAsEvaluated(q, "'QUOTE", "'(A)", "(QUOTE 'A)", "Y");
    expectCallAsEvaluated(q, "5", "NIL", "(5)", "Y");
    expectCallAsEvaluated(q, "NIL", "NIL", "(NIL)", "Y");
    expectCallAsEvaluated(q, "'(LAMBDA)", "NIL", "((LAMBDA))", "Y");
  }
  /* More arguments than a frame holds. */
  run(q, "(BACKTRACE 0)");
  char ones[600] = "";
  /* Each round adds two characters, so 256 arguments take 512 bytes and a terminator. That fits
     the 600 here, and the 700 of the texts built around it. */
  for (int i = 0; i < 256; ++i) strcat(ones, " 1");
  char arguments[700], form[700];
  snprintf(arguments, sizeof arguments, "'(%s)", ones);
  snprintf(form, sizeof form, "(LIST%s)", ones);
  expectCallAsEvaluated(q, "'LIST", arguments, form, "Y");
  snprintf(form, sizeof form, "(ADD%s)", ones);
  expectCallAsEvaluated(q, "'ADD", arguments, form, "Y");
  snprintf(form, sizeof form, "(CONS%s)", ones);
  expectCallAsEvaluated(q, "'CONS", arguments, form, "Y");
  quorvin_close(q);
}

/* ------------------------------------------------------------------------
 * Host functions */
static int hostCalls = 0;
/* Its userdata is the address of its own call counter, which lets it check that the pointer given
   at registration arrives unchanged. Calls are counted before the arguments are examined, so a
   call with a wrong type counts too. */
static quorvin_status hostAdd(quorvin *q, size_t count, const quorvin_value *arguments, quorvin_value *result,
                              void *userdata) {
  int32_t a, b;
  ++hostCalls;
  CHECK(count == 2 && userdata == &hostCalls, "hostAdd called with %zu", count);
  if (!quorvin_to_integer(q, arguments[0], &a) || !quorvin_to_integer(q, arguments[1], &b)) {
    /* A host function fails by returning what quorvin_raise returns. NULL gives no message of its
       own, and ERRORSET sees the code 5. */
    return quorvin_raise(q, 5, NULL);
  }
  *result = quorvin_integer(q, a + b);
  return QUORVIN_OK;
}

static quorvin_status hostFail(quorvin *q, size_t count, const quorvin_value *arguments, quorvin_value *result,
                               void *userdata) {
  (void)count, (void)arguments, (void)userdata;
  *result = quorvin_integer(q, 1); /* given back by the library, not returned */
  return quorvin_raise(q, 42, "The host says no");
}

/* Counts its arguments; returns them as a list. */
static quorvin_status hostList(quorvin *q, size_t count, const quorvin_value *arguments, quorvin_value *result,
                               void *userdata) {
  (void)userdata;
  *result = quorvin_list(q, count, arguments);
  return QUORVIN_OK;
}

/* Evaluates its string argument again: re-entrant evaluation. An error
 * there comes back as a result, and is raised again as this function's. */
static quorvin_status hostEval(quorvin *q, size_t count, const quorvin_value *arguments, quorvin_value *result,
                               void *userdata) {
  (void)count, (void)userdata;
  /* The text to evaluate must fit in 255 characters, as a longer one would be cut by
     quorvin_to_string. The nested texts of these tests are far shorter. */
  char text[256];
  quorvin_to_string(q, arguments[0], text, sizeof text);
  quorvin_result inner;
  /* The inner result has its own variable because `last` belongs to the outer run, which is still
     in progress and fills it when it returns. */
  quorvin_status status = quorvin_eval_string(q, text, strlen(text), &inner);
  if (status == QUORVIN_OK) {
    *result = inner.value;
    return QUORVIN_OK;
  }
  /* A fatal status is handed on as it is. It must not be turned into an ordinary error with a new
     message, because the outer evaluation has to end as well, even inside ERRORSET. */
  if (status == QUORVIN_FATAL) return status;
  char message[300];
  snprintf(message, sizeof message, "inner: %s", inner.text);
  return quorvin_raise(q, inner.code, message);
}

static void testHostFunctions(void) {
  quorvin *q = openWith(0, 0, 0);
  /* The two numbers are the least and the greatest argument count; -1 as the greatest sets no
     upper limit. The library checks them, so a host function may index its arguments up to the
     least count without looking. */
  CHECK(quorvin_register(q, "HOST-ADD", 2, 2, hostAdd, &hostCalls) == QUORVIN_OK, "register");
  CHECK(quorvin_register(q, "HOST-FAIL", 0, 0, hostFail, NULL) == QUORVIN_OK, "register");
  CHECK(quorvin_register(q, "HOST-LIST", 1, -1, hostList, NULL) == QUORVIN_OK, "register");
  CHECK(quorvin_register(q, "HOST-EVAL", 1, 1, hostEval, NULL) == QUORVIN_OK, "register");
  CHECK(quorvin_register(q, "T", 0, 0, hostFail, NULL) == QUORVIN_ERROR, "T cannot name a function");
  CHECK(quorvin_register(q, "BAD", 3, 2, hostFail, NULL) == QUORVIN_ERROR, "counts out of order");

  EXPECT_VALUE(q, "(HOST-ADD 2 (HOST-ADD 3 4))", "9");
  CHECK(hostCalls == 2, "calls: %d", hostCalls);
  EXPECT_VALUE(q, "(SUBRP HOST-ADD)", "T");
  EXPECT_VALUE(q, "(ERRORSET (HOST-ADD 1))", "2");
  EXPECT_VALUE(q, "(ERRORSET (HOST-ADD 1 'A))", "5");
  /* Two calls come from the nested sum (3 + 4 = 7, then 2 + 7 = 9) and one from the symbol
     argument. (HOST-ADD 1) was refused before the function was entered, so it adds nothing. */
  CHECK(hostCalls == 3, "the count is checked before the call: %d", hostCalls);
  EXPECT_VALUE(q, "(HOST-LIST 1 (+ 1 1) 'C)", "(1 2 C)");
  EXPECT_FAILURE(q, "(HOST-LIST)", QUORVIN_ERROR, 2, "Incorrect number of arguments to function");
  EXPECT_VALUE(q, "(ERRORSET (HOST-FAIL))", "42");
  EXPECT_VALUE(q, "(BACKTRACE 1)", "1");
  EXPECT_FAILURE(q, "(PROGN (HOST-FAIL))", QUORVIN_ERROR, 42, "The host says no");
  /* With a count of 1 the backtrace stops after the innermost evaluation, so the PROGN round the
     failing call does not appear. */
  CHECK(strcmp(last.backtrace, "Backtrace\nEval:  (HOST-FAIL)\n") == 0, "backtrace: [%s]", last.backtrace);
  run(q, "(BACKTRACE 0)");

  /* Re-entrant evaluation, nested three deep, and an inner error. */
  EXPECT_VALUE(q, "(HOST-EVAL \"(HOST-EVAL \\\"(HOST-ADD 20 22)\\\")\")", "42");
  /* The inner text binds W to 2 and fails in CAR. ERRORSET gives the code 3, and W must be 1
     again: bindings made in a nested evaluation are undone when its error passes through the host
     function. */
  EXPECT_VALUE(q, "(SETQ W 1) (LIST (ERRORSET (HOST-EVAL \"((LAMBDA (W) (CAR W)) 2)\")) W)", "(3 1)");
  EXPECT_FAILURE(q, "(HOST-EVAL \"(CAR 1)\")", QUORVIN_ERROR, 3, "inner: List argument expected");
  /* A host function applied from the host. */
  quorvin_value two[2] = {quorvin_integer(q, 40), quorvin_integer(q, 2)};
  quorvin_result result;
  int32_t sum = 0;
  CHECK(quorvin_call(q, quorvin_symbol(q, "HOST-ADD", 8), 2, two, &result) == QUORVIN_OK &&
            quorvin_to_integer(q, result.value, &sum) && sum == 42,
        "host function called by the host");
  quorvin_release(q, result.value);

  /* Registered again: the new function under the old name. */
  CHECK(quorvin_register(q, "HOST-ADD", 1, -1, hostList, NULL) == QUORVIN_OK, "register again");
  /* One argument would be refused under the old limits of 2 and 2, so this shows that the counts
     were replaced along with the function. */
  EXPECT_VALUE(q, "(HOST-ADD 1)", "(1)");
  quorvin_close(q);
}

/* ------------------------------------------------------------------------
 * Handles held across collections */
static void testHandlesAcrossCollections(void) {
  /* The heap is well below the default 65536 bytes, so that the test cannot get by without
     collections. The loop further down makes 2000 lists of three, 6000 pairs in 24000 bytes, while
     the 300 kept pairs must survive. */
  quorvin *q = openWith(24000, 0, 0);
  enum { count = 300 };
  quorvin_value kept[count];
  char text[32];
  for (int i = 0; i < count; ++i) {
    snprintf(text, sizeof text, "string %d", i);
    quorvin_value s = quorvin_string(q, text, strlen(text));
    quorvin_value n = quorvin_integer(q, i);
    kept[i] = quorvin_cons(q, n, s);
    /* Once the pair refers to the string and the integer, their own handles are not needed: the
       handle of the pair alone has to keep all three alive. */
    quorvin_release(q, s);
    quorvin_release(q, n);
    CHECK(kept[i] != NULL, "cons %d", i);
    /* Explicit collections at i = 0, 50, 100, 150, 200 and 250 mix with the creation of handles,
       so old and new ones are both live when a collection runs. */
    if (i % 50 == 0) run(q, "(COLLECT)");
  }
  EXPECT_VALUE(q, "(SETQ I 0) (LOOP (UNTIL (= I 2000)) (SETQ I (+ I 1)) (LIST I I I) (CONCAT \"a\" \"b\")) I", "2000");
  for (int i = 0; i < count; i += 7) {
    snprintf(text, sizeof text, "(%d . \"string %d\")", i, i);
    quorvin_print(q, kept[i], 0, printed, sizeof printed);
    CHECK(strcmp(printed, text) == 0, "kept %d: %s", i, printed);
  }
  for (int i = 0; i < count; ++i) quorvin_release(q, kept[i]);
  quorvin_close(q);
}

/* ------------------------------------------------------------------------
 * Console callbacks */
static void testConsole(void) {
  quorvin *q = openWith(0, 0, 0);
  outputLength = 0;
  EXPECT_VALUE(q, "(PRINC \"Hello\") (PRIN 'X \"y\") (PRINT) (PRINTC 1 2)", "2");
  /* The expected text shows the difference between the printers: PRINC leaves a string unquoted,
     PRIN quotes it, PRINT without arguments just ends the line, and PRINTC writes both its
     arguments and ends the line. */
  CHECK(strcmp(output, "HelloX\"y\"\n12\n") == 0, "output: [%s]", output);
  input = "(A B) rest of line\nsecond line\n";
  inputRead = 0;
  /* READ stops right behind the closing parenthesis, so the first READLINE gets the rest of that
     line with its leading space. At the end of the input READ gives *EOF*, while READLINE gives an
     empty string. */
  EXPECT_VALUE(q, "(LIST (READ) (READLINE) (READLINE) (READ) (READLINE))",
               "((A B) \" rest of line\" \"second line\" *EOF* \"\")");
  /* A wait that the host ends with an interrupt pending stops READ and
   * READLINE with "User interrupt", not as the end of the input (which
   * would give "EOF inside list" and ""); the interrupt is taken once. */
  interruptAtEnd = 1;
  input = "(A";
  inputRead = 0;
  EXPECT_FAILURE(q, "(READ)", QUORVIN_ERROR, 23, "User interrupt");
  input = "";
  inputRead = 0;
  EXPECT_FAILURE(q, "(READLINE)", QUORVIN_ERROR, 23, "User interrupt");
  /* The 23 comes from the caught interrupt. The sum after it must still be computed, which fails
     if the interrupt stays pending. */
  EXPECT_VALUE(q, "(LIST (ERRORSET (READLINE)) (+ 1 1))", "(23 2)");
  /* The callbacks share this flag, so it has to be cleared or later reads at the end of the input
     would be interrupted too. */
  interruptAtEnd = 0;
  quorvin_close(q);

  /* No callbacks: output is dropped, input at its end; the banner only
   * when asked for. */
  quorvin_options options;
  quorvin_options_init(&options);
  q = quorvin_open(&options, NULL);
  EXPECT_VALUE(q, "(PRINT \"dropped\") (READ)", "*EOF*");
  quorvin_close(q);
  outputLength = 0;
  options.banner = 1;
  options.write = collectOutput;
  q = quorvin_open(&options, NULL);
  /* The banner arrives through the write callback during quorvin_open, before anything is
     evaluated. Its first 29 bytes are compared, so text after the version line may vary. */
  CHECK(strncmp(output, ";;\n;; Quorvin Version: V1.4 \n", 29) == 0, "banner: [%s]", output);
  quorvin_close(q);
}

/* ------------------------------------------------------------------------
 * Start-up options: init.lsp, growth */
static void writeFile(const char *path, const char *text) {
  /* Mode "w" empties an existing file, so each step of testStartUp starts from its own text alone. */
  FILE *f = fopen(path, "w");
  fputs(text, f);
  fclose(f);
}

static void testStartUp(void) {
  char directory[] = "/tmp/quorvin-embed-init-XXXXXX";
  char here[4096];
  CHECK(mkdtemp(directory) != NULL && getcwd(here, sizeof here) != NULL, "temporary directory");
  /* init.lsp is written and looked up by its bare name, so the test moves into an empty directory
     of its own. The starting directory is kept in `here` and restored before the directory is
     removed. */
  CHECK(chdir(directory) == 0, "chdir");
  quorvin_options options;
  quorvin_options_init(&options);
  CHECK(options.heap_bytes == 65536 && options.stack_bytes == 16384 && options.string_bytes == 8192 &&
            !options.grow && !options.load_init && !options.banner && options.write == NULL && options.read == NULL,
        "the defaults: %zu %zu %zu", options.heap_bytes, options.stack_bytes, options.string_bytes);
  quorvin_result result;

  writeFile("init.lsp", "(SETQ FROM-INIT 'YES)\n");
  quorvin *q = quorvin_open(&options, &result);
  EXPECT_VALUE(q, "FROM-INIT", "*UNDEFINED*"); /* not asked for */
  quorvin_close(q);
  options.load_init = 1;
  q = quorvin_open(&options, &result);
  CHECK(result.status == QUORVIN_OK && strcmp(result.text, "") == 0, "init.lsp: %s", result.text);
  EXPECT_VALUE(q, "FROM-INIT", "YES");
  quorvin_close(q);

  /* An error in it comes back from quorvin_open; the interpreter is open. */
  writeFile("init.lsp", "(SETQ FROM-INIT 1)\n(CAR FROM-INIT)\n(SETQ FROM-INIT 2)\n");
  /* An open interpreter and an error status come back together, so a host must test the pointer
     and the status separately. The first form of the file stands and the third has not run, hence
     FROM-INIT is 1. */
  q = quorvin_open(&options, &result);
  CHECK(q != NULL && result.status == QUORVIN_ERROR && result.code == 3 && result.line == 2 &&
            strcmp(result.file, "init.lsp") == 0,
        "init.lsp's error: %d %s line %d", result.code, result.text, result.line);
  EXPECT_VALUE(q, "FROM-INIT", "1");
  quorvin_close(q);

  /* One that others may write to is not loaded, and the result says so. */
  chmod("init.lsp", 0666);
  q = quorvin_open(&options, &result);
  /* The refusal is not an error: the status is QUORVIN_OK and the text alone tells the host that
     the file was skipped. */
  CHECK(result.status == QUORVIN_OK && strcmp(result.text, "init.lsp not loaded: others may write to it") == 0,
        "untrusted init.lsp: %s", result.text);
  EXPECT_VALUE(q, "FROM-INIT", "*UNDEFINED*");
  quorvin_close(q);
  unlink("init.lsp");

  /* A FIFO is not even opened (opening it would wait for a writer). */
  CHECK(mkfifo("init.lsp", 0600) == 0, "mkfifo");
  /* The FIFO was created with mode 0600, so that the refusal is due to the kind of file and not to
     the write permission tested before. */
  q = quorvin_open(&options, &result);
  CHECK(result.status == QUORVIN_OK && strcmp(result.text, "init.lsp not loaded: it is not a regular file") == 0,
        "FIFO init.lsp: %s", result.text);
  quorvin_close(q);
  unlink("init.lsp");
  CHECK(chdir(here) == 0, "chdir back");
  rmdir(directory);

  /* With growth the smallest areas take what a program needs: more pairs,
   * text and nesting than the defaults hold; the next interpreter opened
   * without it has fixed areas again. */
  const char *needy =
      "(SETQ L NIL) (SETQ I 0) (LOOP (UNTIL (= I 20000)) (SETQ L (CONS I L)) (SETQ I (+ I 1)))"
      "(SETQ S \"x\") (LOOP (UNTIL (= (STRLEN S) 65536)) (SETQ S (CONCAT S S)))"
      "(SETQ D '(LAMBDA (N) (IF (= N 0) 0 (+ 1 (D (- N 1))))))"
      "(LIST (LENGTH L) (STRLEN S) (D 3000))";
  quorvin_options_init(&options);
  options.grow = 1;
  /* This is the smallest heap that is accepted, as testFatalErrors shows 4095 being refused. The
     program needs 20000 pairs, a string doubled sixteen times from 1 to 65536 characters, and
     calls nested 3000 deep. */
  options.heap_bytes = 4096;
  options.stack_bytes = 1024;
  options.string_bytes = 1024;
  q = quorvin_open(&options, &result);
  CHECK(q != NULL && result.status == QUORVIN_OK && strcmp(result.text, "") == 0, "grow: %s", result.text);
  EXPECT_VALUE(q, needy, "(20000 65536 3000)");
  quorvin_close(q);
  q = openWith(0, 0, 0);
  /* With the default sizes the same program must fail, which shows that growth does not carry over
     to the next interpreter. The list is built first, so the heap runs out before the string or
     the recursion is reached. */
  EXPECT_FAILURE(q, needy, QUORVIN_FATAL, -3, "Out of heap space");
  quorvin_close(q);
}

/* ------------------------------------------------------------------------
 * Fatal errors */
static void testFatalErrors(void) {
  quorvin *q = openWith(0, 0, 0);
  /* Each new pair refers to the previous list twice and L holds it all, so a collection finds
     nothing to free and the heap has to run out. */
  EXPECT_FAILURE(q, "(SETQ L NIL) (LOOP (SETQ L (CONS L L)))", QUORVIN_FATAL, -3, "Out of heap space");
  /* Every later call says so, until the interpreter is closed. */
  EXPECT_FAILURE(q, "1", QUORVIN_FATAL, -3, "Out of heap space");
  CHECK(quorvin_integer(q, 1) == NULL, "no values after a fatal error");
  quorvin_result result;
  CHECK(quorvin_last_result(q, &result) == QUORVIN_FATAL && result.code == -3, "last: %d", result.code);
  CHECK(quorvin_register(q, "F", 0, 0, hostFail, NULL) == QUORVIN_FATAL, "register after fatal");
  CHECK(quorvin_call(q, NULL, 0, NULL, &result) == QUORVIN_FATAL, "call after fatal");
  quorvin_close(q);

  q = openWith(0, 0, 0);
  EXPECT_VALUE(q, "(+ 1 1)", "2");
  /* A negative code makes the error fatal, and ERRORSET does not catch it. Compare (ERRORSET
     (ERROR 0)) in testEvaluation, which simply gives 0. */
  EXPECT_FAILURE(q, "(ERRORSET (ERROR \"Gone\" -7))", QUORVIN_FATAL, -7, "Gone");
  quorvin_close(q);
  q = openWith(0, 0, 0);
  EXPECT_FAILURE(q, "(SETQ F '(LAMBDA (N) (F N))) (F 1)", QUORVIN_FATAL, -4, "Out of stack space");
  quorvin_close(q);
  /* Out of string space is an ordinary error. */
  q = openWith(0, 0, 1024);
  EXPECT_FAILURE(q, "(SETQ S \"x\") (LOOP (SETQ S (CONCAT S S)))", QUORVIN_ERROR, 17, "Out of string space");
  /* The session is still usable after this error, unlike after a failure of the heap or the stack. */
  EXPECT_VALUE(q, "(+ 2 2)", "4");
  quorvin_close(q);

  /* A fatal error in a nested evaluation ends the outer one too. */
  q = openWith(0, 0, 0);
  quorvin_register(q, "HOST-EVAL", 1, 1, hostEval, NULL);
  /* The fatal status crosses three layers: the inner evaluation, hostEval, which returns it
     unchanged, and the ERRORSET round the call, which must not turn it into a value. */
  EXPECT_FAILURE(q, "(ERRORSET (HOST-EVAL \"(ERROR -3)\"))", QUORVIN_FATAL, -3, "Out of heap space");
  quorvin_close(q);

  /* Refused openings. */
  quorvin_options options;
  quorvin_options_init(&options);
  options.heap_bytes = 4095;
  CHECK(quorvin_open(&options, &result) == NULL && result.status == QUORVIN_ERROR, "heap below the minimum");
  options.heap_bytes = 0;
  q = quorvin_open(&options, NULL);
  /* One interpreter may be open at a time in the process. The refused second opening must leave
     the first intact, which is why q is closed normally afterwards. Every test here therefore
     closes its interpreter before opening the next. */
  CHECK(quorvin_open(&options, &result) == NULL && result.status == QUORVIN_ERROR, "two at a time");
  quorvin_close(q);
  /* The cast comes before the shift because 1 << 31 does not fit a 32-bit int. The three areas
     together ask for 6 GiB. */
  options.stack_bytes = (size_t)1 << 31;
  options.heap_bytes = (size_t)1 << 31;
  options.string_bytes = (size_t)1 << 31;
  /* May or may not be granted; either way it comes back. */
  q = quorvin_open(&options, &result);
  CHECK(q != NULL || result.status == QUORVIN_FATAL, "huge areas: %s", result.text);
  /* q is NULL here if the request was refused, so this line also relies on quorvin_close accepting
     NULL. */
  quorvin_close(q);
}

/* ------------------------------------------------------------------------
 * Interrupts from another thread */
static volatile int interrupting = 0;
/* Presses the interrupt every 5 milliseconds (5,000,000 nanoseconds) until told to stop. It has to
   repeat, because one press could come before the evaluation begins, and one of the tests needs
   three of them. */
static void *pressInterrupt(void *unused) {
  (void)unused;
  while (interrupting) {
    struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, NULL);
    quorvin_interrupt();
  }
  return NULL;
}

static void interruptFromSignal(int signal) {
  (void)signal;
  quorvin_interrupt();
}

static void testInterrupt(void) {
  quorvin *q = openWith(0, 0, 0);
  pthread_t presser;
  interrupting = 1;
  pthread_create(&presser, NULL, pressInterrupt, NULL);
  EXPECT_FAILURE(q, "(SETQ I 0) (LOOP (SETQ I (+ I 1)))", QUORVIN_ERROR, 23, "User interrupt");
  /* ERRORSET catches two; the third goes through. */
  EXPECT_FAILURE(q, "(SETQ N 0) (LOOP (ERRORSET (LOOP (SETQ I 1))) (SETQ N (+ N 1)))", QUORVIN_ERROR, 23,
                 "User interrupt");
  EXPECT_VALUE(q, "N", "2");
  /* The count starts again with each call. */
  EXPECT_FAILURE(q, "(SETQ N 0) (LOOP (ERRORSET (LOOP (SETQ I 1))) (SETQ N (+ N 1)))", QUORVIN_ERROR, 23,
                 "User interrupt");
  EXPECT_VALUE(q, "N", "2");
  /* The flag must be cleared before the join, or the thread would loop for ever and the join would
     not return. Joining before the timer part makes sure that the interrupts there come from the
     signal alone. */
  interrupting = 0;
  pthread_join(presser, NULL);

  /* From a signal handler: a timer's. */
  struct sigaction timer = {0};
  timer.sa_handler = interruptFromSignal;
  sigaction(SIGALRM, &timer, NULL);
  /* The first expiry comes after 5000 microseconds and the timer then repeats at the same
     interval, so an evaluation that starts late is still interrupted. */
  struct itimerval every = {{0, 5000}, {0, 5000}};
  setitimer(ITIMER_REAL, &every, NULL);
  EXPECT_FAILURE(q, "(LOOP (SETQ I 1))", QUORVIN_ERROR, 23, "User interrupt");
  struct itimerval stop = {{0, 0}, {0, 0}};
  /* The timer is stopped before the handler is removed. In the other order a late SIGALRM would
     meet the default action, which ends the process. */
  setitimer(ITIMER_REAL, &stop, NULL);
  signal(SIGALRM, SIG_DFL);
  quorvin_close(q);
}

/* ------------------------------------------------------------------------
 * Native stack: a thread with a small stack */
static quorvin_status deepStatus, deepCallStatus;
static int deepCode, deepCallCode;

/* (DOWN n): calls the Lisp function DEEPER with n from the host, which
 * calls DOWN again: host and Lisp frames in turn on the native stack. */
static quorvin_status hostDown(quorvin *q, size_t count, const quorvin_value *arguments, quorvin_value *result,
                               void *userdata) {
  (void)count, (void)userdata;
  quorvin_result r;
  quorvin_status status = quorvin_call(q, quorvin_symbol(q, "DEEPER", 6), 1, arguments, &r);
  if (status == QUORVIN_OK) *result = r.value;
  /* The code and text are raised again at each host level, so a stack error deep down reaches the
     outermost quorvin_call still carrying code -4. */
  return status == QUORVIN_OK ? QUORVIN_OK : quorvin_raise(q, r.code, r.text);
}

static void *recurseDeeply(void *unused) {
  (void)unused;
  /* 16 MiB each for heap and Lisp stack keep those areas from being the limit. What runs out is
     the thread's native stack of 256 KiB, and it is reported with the same code -4.
     testNativeStack runs the same recursion with the same sizes on the main thread, where it
     succeeds. */
  quorvin *q = openWith(1 << 24, 1 << 24, 0);
  deepStatus = run(q, "(SETQ F '(LAMBDA (N) (IF (ZEROP N) 0 (+ 1 (F (- N 1)))))) (F 5000)");
  deepCode = last.code;
  quorvin_close(q);
  /* The same through calls from the host. */
  q = openWith(1 << 24, 1 << 24, 0);
  quorvin_register(q, "DOWN", 1, 1, hostDown, NULL);
  run(q, "(SETQ DEEPER '(LAMBDA (N) (IF (ZEROP N) 0 (+ 1 (DOWN (- N 1))))))");
  quorvin_value n = quorvin_integer(q, 100000);
  quorvin_result r;
  deepCallStatus = quorvin_call(q, quorvin_symbol(q, "DOWN", 4), 1, &n, &r);
  deepCallCode = r.code;
  quorvin_close(q);
  return NULL;
}

static void testNativeStack(void) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  CHECK(pthread_create(&thread, &attributes, recurseDeeply, NULL) == 0, "thread");
  /* The join comes before the checks because the thread leaves its outcome in the static
     variables, which are complete once it has ended. */
  pthread_join(thread, NULL);
  pthread_attr_destroy(&attributes);
  CHECK(deepStatus == QUORVIN_FATAL && deepCode == -4, "deep recursion: status %d code %d", deepStatus, deepCode);
  CHECK(deepCallStatus == QUORVIN_FATAL && deepCallCode == -4, "deep recursion through the host: status %d code %d",
        deepCallStatus, deepCallCode);
  /* The same recursion fits this thread's larger stack, which is guarded
   * afresh. */
  quorvin *q = openWith(1 << 24, 1 << 24, 0);
  EXPECT_VALUE(q, "(SETQ F '(LAMBDA (N) (IF (ZEROP N) 0 (+ 1 (F (- N 1)))))) (F 5000)", "5000");
  quorvin_close(q);
}

/* ------------------------------------------------------------------------
 * Opening again: a fresh interpreter, and nothing kept */
static quorvin_status noop(quorvin *q, size_t count, const quorvin_value *arguments, quorvin_value *result,
                           void *userdata) {
  (void)q, (void)count, (void)arguments, (void)result, (void)userdata;
  return QUORVIN_OK;
}

static void testReopening(void) {
  char fresh[4096], freshFile[4096];
  quorvin *q = openWith(0, 0, 0);
  /* The symbol count is taken as the first evaluation of the session, since later texts add
     symbols of their own. The loop below compares it at the same point for the same reason. */
  run(q, "(LENGTH (OBLIST))");
  snprintf(fresh, sizeof fresh, "%s", printed);
  /* Keeps the printed form of the first file opened in a session. Later sessions must give the
     same text for their first file, so the files left open here may not influence it. */
  run(q, "(SETQ FILE (OPEN \"/dev/null\" \"r\"))");
  snprintf(freshFile, sizeof freshFile, "%s", printed);
  /* Change everything a session can change. */
  run(q, "(SETQ NEW-SYMBOL 1) (PUT 'CAR 'P 1) (INTEGER-FORMAT \"5d\") (FLOAT-FORMAT \"3.1f\") (BACKTRACE 5)"
         " (OPEN \"/dev/null\" \"r\") (RANDOM) (SETQ F '(LAMBDA (X) (+ X 1))) (F 1) (F 2) (UNTIL T)");
  quorvin_register(q, "HOST-NOOP", 0, 0, noop, NULL);
  quorvin_close(q);

  for (int cycle = 0; cycle < 1000; ++cycle) {
    q = openWith(0, 0, 0);
    /* openWith has already recorded the failure. Stopping here avoids using a NULL interpreter and
       filling the report with up to a thousand repeats. */
    if (q == NULL) break;
    if (cycle % 100 == 0) {
      EXPECT_VALUE(q, "(LENGTH (OBLIST))", fresh);
      /* The two numbers test the formats: had "5d" and "3.1f" been carried over, 42 would be
         padded to five places and 1.5 would print with one decimal. */
      EXPECT_VALUE(q, "(LIST NEW-SYMBOL HOST-NOOP (GET 'CAR 'P) 42 1.5)", "(*UNDEFINED* *UNDEFINED* NIL 42 1.5000000)");
      EXPECT_VALUE(q, "(OPEN \"/dev/null\" \"r\")", freshFile);
      EXPECT_FAILURE(q, "((LAMBDA (X) (CAR X)) 5)", QUORVIN_ERROR, 3, "List argument expected");
      CHECK(strcmp(last.backtrace, "") == 0, "BACKTRACE's count is 0 again: %s", last.backtrace);
    }
    /* Each session registers one more function than the table of
     * built-ins holds room for if it grew from session to session. */
    CHECK(quorvin_register(q, "HOST-NOOP", 0, 0, noop, NULL) == QUORVIN_OK, "cycle %d", cycle);
    /* The handle is deliberately not released, so that closing has to deal with one still held, a
       thousand times over. */
    quorvin_value v = quorvin_string(q, "kept until closed", 17);
    (void)v;
    run(q, "(SETQ G '(LAMBDA (X) (+ X 1))) (G 1) (G 2) (SETQ L (LIST 1 2 3))");
    quorvin_close(q);
  }

  /* RANDOM starts unseeded in each session, as in a new process, and seeds
   * itself from the time of day in hundredths of a second: two sessions
   * whose first RANDOM falls in the same hundredth agree, while a sequence
   * carried over would never repeat its first value. */
  int agreed = 0;
  for (int attempt = 0; attempt < 200 && !agreed; ++attempt) {
    char first[4096];
    q = openWith(0, 0, 0);
    run(q, "(RANDOM 1000000000)");
    snprintf(first, sizeof first, "%s", printed);
    /* Moves the sequence on, so that a generator carried over to the next session would give a
       different number there. */
    run(q, "(RANDOM) (RANDOM)");
    quorvin_close(q);
    q = openWith(0, 0, 0);
    run(q, "(RANDOM 1000000000)");
    agreed = strcmp(first, printed) == 0;
    quorvin_close(q);
  }
  CHECK(agreed, "RANDOM's sequence begins again after reopening");
}

/* ------------------------------------------------------------------------
 * Process-wide state left as it was */
static void onSignal(int signal) { (void)signal; }

static void testProcessState(void) {
  struct sigaction mine = {0}, seen = {0};
  mine.sa_handler = onSignal;
  sigaction(SIGINT, &mine, NULL);
  /* Rounding upward makes an interpreter that kept the host's mode visible: 1/3 rounded to nearest
     ends in ...331 at 17 digits, while the next double above it ends in ...337. */
  fesetround(FE_UPWARD);
  feclearexcept(FE_ALL_EXCEPT);
  quorvin *q = openWith(0, 0, 0);
  /* Evaluation rounds to nearest whatever the host's mode. */
  EXPECT_VALUE(q, "(FLOAT-FORMAT \".17g\") (/ 1.0 3.0)", "0.33333333333333331");
  EXPECT_FAILURE(q, "(/ 1.0 0.0)", QUORVIN_ERROR, 31, "Floating point divide by zero");
  CHECK(fegetround() == FE_UPWARD, "the rounding mode is the host's again");
  CHECK(fetestexcept(FE_ALL_EXCEPT) == 0, "no floating-point flag left raised");
  /* The same through a call of a lambda value. */
  quorvin_result r;
  quorvin_eval_string(q, "'(LAMBDA (X) (/ X 3.0))", 23, &r);
  quorvin_value third = r.value;
  quorvin_value one = quorvin_real(q, 1.0);
  CHECK(quorvin_call(q, third, 1, &one, &r) == QUORVIN_OK, "a call rounding: %s", r.text);
  quorvin_print(q, r.value, 0, printed, sizeof printed);
  quorvin_release(q, r.value);
  CHECK(strcmp(printed, "0.33333333333333331") == 0, "a call rounds to nearest: %s", printed);
  CHECK(fegetround() == FE_UPWARD && fetestexcept(FE_ALL_EXCEPT) == 0, "the host's mode after a call");
  fesetround(FE_TONEAREST);

  /* Flags the host raised stay raised, and only those; traps it enabled
   * stay enabled, and evaluation is not trapped. */
  feraiseexcept(FE_INEXACT);
  /* With these traps on, a division by zero in the host's own environment would deliver SIGFPE and
     end the process. That the next evaluations return errors shows that they run with the traps
     masked. */
  feenableexcept(FE_DIVBYZERO | FE_INVALID);
  EXPECT_FAILURE(q, "(/ 1.0 0.0)", QUORVIN_ERROR, 31, "Floating point divide by zero");
  EXPECT_FAILURE(q, "(SQRT -1.0)", QUORVIN_ERROR, 30, "Domain error in sqrt");
  EXPECT_FAILURE(q, "(* 1.0E300 1.0E300)", QUORVIN_ERROR, 32, "Floating point overflow");
  /* Traps and flags are read into variables and the traps switched off before anything is checked,
     so that the reporting code neither runs with traps enabled nor disturbs the flags being
     examined. */
  const int trapped = fegetexcept();
  const int raised = fetestexcept(FE_ALL_EXCEPT);
  fedisableexcept(FE_ALL_EXCEPT);
  CHECK(trapped == (FE_DIVBYZERO | FE_INVALID), "the host's traps: %#x", (unsigned)trapped);
  CHECK(raised == FE_INEXACT, "the host's flags alone: %#x", (unsigned)raised);
  feclearexcept(FE_ALL_EXCEPT);
#if defined(__x86_64__)
  /* The x87 unit: the C library rounds printed reals as its control word
   * says, and its flags are the host's. */
  unsigned short control = 0x0B7F, seenControl = 0, status = 0, seenStatus = 0;
  __asm__ volatile("fldcw %0" : : "m"(control));
  /* volatile keeps the compiler from working out the quotient in advance: the division has to run
     on the x87 unit to raise its flag. */
  volatile long double numerator = 1.0L, denominator = 3.0L;
  volatile long double quotient = numerator / denominator; /* raises the x87 precision flag */
  (void)quotient;
  __asm__ volatile("fnstsw %0" : "=m"(status));
  EXPECT_VALUE(q, "(/ 1.0 3.0)", "0.33333333333333331");
  EXPECT_FAILURE(q, "(/ 1.0 0.0)", QUORVIN_ERROR, 31, "Floating point divide by zero");
  EXPECT_FAILURE(q, "(LOG 0.0)", QUORVIN_ERROR, 31, "Singular result in log");
  __asm__ volatile("fnstcw %0" : "=m"(seenControl));
  __asm__ volatile("fnstsw %0" : "=m"(seenStatus));
  CHECK(seenControl == control, "the x87 control word: %#x", (unsigned)seenControl);
  /* The mask keeps the six exception flags and ignores the rest of the status word. The second
     condition makes sure that the precision flag was raised to begin with; without it, two empty
     sets of flags would count as a match. */
  CHECK((seenStatus & 0x3F) == (status & 0x3F) && (status & 0x20) != 0, "the x87 flags: %#x, were %#x",
        (unsigned)seenStatus, (unsigned)status);
  control = 0x037F;
  __asm__ volatile("fldcw %0" : : "m"(control));
  feclearexcept(FE_ALL_EXCEPT);
#endif
  quorvin_release(q, one);
  quorvin_release(q, third);
  quorvin_close(q);
  /* The handler is read back after the interpreter has been closed, so this covers opening,
     evaluating and closing together. */
  sigaction(SIGINT, NULL, &seen);
  CHECK(seen.sa_handler == onSignal, "SIGINT's handler is the host's");
}

int main(void) {
  /* Compares the linked library with the header this program was compiled against, which catches a
     mismatch between the two. */
  CHECK(quorvin_version() == QUORVIN_VERSION_NUMBER, "version %d", quorvin_version());
  /* Standard output and error go to a file while the library runs. */
  FILE *capture = tmpfile();
  /* Text already buffered must leave before the descriptors are switched, or it would land in the
     capture file and be counted as the library's. */
  fflush(stdout);
  fflush(stderr);
  int savedOut = dup(1), savedErr = dup(2);
  /* Redirecting the descriptors and not the stdio streams also catches bytes written with plain
     write calls. Both share the one file, so a single length check covers them. */
  dup2(fileno(capture), 1);
  dup2(fileno(capture), 2);

  testEvaluation();
  testValues();
  testCalls();
  testHostFunctions();
  testHandlesAcrossCollections();
  testConsole();
  testStartUp();
  testFatalErrors();
  testInterrupt();
  testNativeStack();
  testReopening();
  testProcessState();

  /* Standard output to a file is normally buffered, so it is flushed while descriptor 1 still
     points at the capture. Otherwise the text would appear on the real output and be missed by the
     count. */
  fflush(stdout);
  fflush(stderr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  long written = ftell(capture);
  fseek(capture, 0, SEEK_END);
  /* Seeking to the end first makes this the size of the file, whatever position the stream had
     before. */
  written = ftell(capture);
  CHECK(written == 0, "the library wrote %ld bytes to standard output or error", written);
  if (failures != 0) {
    /* The real standard error is in place again by now. fputs prints the report literally, so
       percent signs in the quoted conditions do no harm. */
    fputs(report, stderr);
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("every check passed\n");
  return 0;
}
