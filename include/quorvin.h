/*
 * quorvin.h: Quorvin inside other programs.
 *
 * A C program opens an interpreter, gives it functions of its own, evaluates
 * what its users write and reads the values back. The library never ends
 * the process and writes nothing to the host's standard output or standard
 * error: console output goes to the host's callback, or nowhere.
 *
 * One interpreter is open in a process at a time. Every function but
 * quorvin_interrupt and quorvin_version is called on one thread at a time;
 * evaluation runs on the calling thread, whichever it is, and recursion
 * deeper than that thread's stack allows ends as the fatal error -4 ("Out of
 * stack space"), never as a signal.
 *
 * The library sets nothing that belongs to the process: no signal handler,
 * no new-handler, no atexit function, no standard descriptor. Evaluation runs
 * in the default floating-point environment (round to nearest, no traps)
 * whatever the host's; each call gives the calling thread's environment
 * back as it found it, modes and flags.
 *
 * Values are reached through handles: roots kept outside the heap, valid
 * across collections until quorvin_release gives them back. Every function
 * that returns a handle gives a new one that the caller owns, or NULL when
 * it failed (quorvin_last_result then says why). NULL stands for NIL
 * wherever a handle is taken.
 *
 * Results: the evaluating functions fill a quorvin_result and return its
 * status. Its texts are owned by the interpreter and stay valid until the
 * next call into the library that evaluates, makes a value or fails.
 */
#ifndef QUORVIN_H
#define QUORVIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QUORVIN_BUILDING_LIBRARY) && defined(__GNUC__)
#define QUORVIN_API __attribute__((visibility("default")))
#else
#define QUORVIN_API
#endif

#define QUORVIN_VERSION_MAJOR 1
#define QUORVIN_VERSION_MINOR 4
#define QUORVIN_VERSION_PATCH 0
#define QUORVIN_VERSION "1.4.0"
/* The version as one number, 10000 * major + 100 * minor + patch. */
#define QUORVIN_VERSION_NUMBER 10400

/* The version of the library actually linked, as QUORVIN_VERSION_NUMBER
 * gives it; compare it with the macro to find a header of another release.
 * Safe from any thread. */
QUORVIN_API int quorvin_version(void);

typedef struct quorvin quorvin;
/* A handle: a root that keeps one value alive and follows it through every
 * collection. */
typedef struct quorvin_value_s *quorvin_value;

typedef enum quorvin_status {
  QUORVIN_OK = 0,    /* done; the value is in the result */
  QUORVIN_ERROR = 1, /* an ordinary error (code above 0); the interpreter goes on */
  QUORVIN_FATAL = 2, /* a fatal error (code below 0): the interpreter can only be closed */
  QUORVIN_EXIT = 3   /* the program asked to end: (ERROR 0), (ERROR text 0), or a bare
                        EXIT symbol among the forms of quorvin_eval_string */
} quorvin_status;

typedef struct quorvin_result {
  quorvin_status status;
  /* The error code: 0 when ok and for an exit request. */
  int code;
  /* The message, as the console would print it after "Error: " or
   * "Fatal: "; for an exit request, the text given to ERROR, if any; empty
   * when ok. */
  const char *text;
  size_t text_length;
  /* An ordinary error: the backtrace that BACKTRACE asked for, as the
   * console prints it ("Backtrace" and the frames); empty when BACKTRACE's
   * count is 0. */
  const char *backtrace;
  /* Where the failing form begins: the file (NULL for the text given to
   * quorvin_eval_string) and the line, 0 when unknown. */
  const char *file;
  int line;
  /* Ok: the value, a handle the caller owns. NULL otherwise. */
  quorvin_value value;
} quorvin_result;

/* Console output: the bytes the printing forms write to the console. */
typedef void (*quorvin_write_function)(void *userdata, const char *bytes, size_t length);
/* Console input for READ and READLINE: stores at most `size` bytes in
 * `buffer` and returns how many; 0 is the end of input for this read. A
 * 0 returned while an interrupt is pending (a host that ends its wait
 * because quorvin_interrupt was called) is not the end of input: READ or
 * READLINE raises error 23 ("User interrupt"). */
typedef size_t (*quorvin_read_function)(void *userdata, char *buffer, size_t size);

typedef struct quorvin_options {
  /* The cell heap, the Lisp stack and the string heap in bytes; 0 takes the
   * console's defaults (65536, 16384, 8192). The minimums are the console's
   * too (4096, 1024, 1024). */
  size_t heap_bytes;
  size_t stack_bytes;
  size_t string_bytes;
  /* Whether the areas grow when a program needs more: they start at the
   * sizes above and grow up to half the machine's memory together, as the
   * console's --grow has them. */
  int grow;
  /* Load init.lsp from the current directory, when the caller or root owns
   * it and others may not write to it, as the console does. */
  int load_init;
  /* Write the console's banner through `write` when the interpreter opens. */
  int banner;
  /* Console output; NULL: it is dropped. */
  quorvin_write_function write;
  /* Console input; NULL: READ and READLINE meet the end of input. */
  quorvin_read_function read;
  void *userdata;
} quorvin_options;

/* Fills `options` with the defaults: the console's sizes, no growth, no
 * init.lsp, no banner, no console. */
QUORVIN_API void quorvin_options_init(quorvin_options *options);

/* Opens the interpreter, fresh as a new process has it. NULL when one is
 * open already, a size is below its minimum, or an area cannot be obtained;
 * `result` (which may be NULL) then says why. Otherwise `result` tells how
 * init.lsp went: its error (the interpreter is open all the same), or a
 * note in its text when the file was not loaded. */
QUORVIN_API quorvin *quorvin_open(const quorvin_options *options, quorvin_result *result);

/* Closes the interpreter and gives back everything it holds: the areas,
 * the files that programs opened, every handle and host function. Another
 * may be opened afterwards. Called from a host function, it does nothing. */
QUORVIN_API void quorvin_close(quorvin *q);

/* Reads and evaluates the forms of `text` (`length` bytes) in order, as the
 * console does: the value of the last one (NIL for none). A bare symbol
 * whose name begins with EXIT ends the evaluation as an exit request. */
QUORVIN_API quorvin_status quorvin_eval_string(quorvin *q, const char *text, size_t length,
                                               quorvin_result *result);

/* Loads a file as LOAD does: T when it was read to its end, NIL when it
 * cannot be opened. */
QUORVIN_API quorvin_status quorvin_eval_file(quorvin *q, const char *path, quorvin_result *result);

/* Applies a function value (a lambda expression, a built-in, a host
 * function, or a symbol, whose value is applied) to `count` arguments. */
QUORVIN_API quorvin_status quorvin_call(quorvin *q, quorvin_value function, size_t count,
                                        const quorvin_value *arguments, quorvin_result *result);

/* The outcome of the last call that failed to make or set a value (NULL
 * returned, or a status other than QUORVIN_OK), in `result`; its status. */
QUORVIN_API quorvin_status quorvin_last_result(quorvin *q, quorvin_result *result);

/* What the console writes on standard error under the report of the last
 * failure: a line that names the culprit (the built-in and its evaluated
 * arguments, or the form whose function position is no function and what
 * it evaluated to), then the active applications, innermost first, each
 * with the file and line of its call where known ("Traceback, innermost
 * call first:"). Lines end in a line feed; empty when there is nothing to
 * name, and before any failure. Valid as the result's texts are. */
QUORVIN_API const char *quorvin_error_details(quorvin *q);

/* Asks the running evaluation to stop with error 23 ("User interrupt") at
 * its next step, as the console's interrupt key does: the third interrupt
 * within one call into the library passes through ERRORSET. Safe from any
 * thread and from a signal handler. An interrupt that arrives while no call
 * is running is dropped when the next one starts. */
QUORVIN_API void quorvin_interrupt(void);

/* ------------------------------------------------------------------------
 * Values */

typedef enum quorvin_type {
  QUORVIN_NIL = -1,
  QUORVIN_PAIR = 0,
  QUORVIN_SYMBOL = 1,
  QUORVIN_STRING = 2,
  QUORVIN_INTEGER = 3,
  QUORVIN_REAL = 4,
  QUORVIN_SUBR = 5,
  QUORVIN_FSUBR = 6,
  QUORVIN_FILE = 7
} quorvin_type;

/* Gives a handle back. NULL, and the argument handles a host function
 * receives, are ignored. */
QUORVIN_API void quorvin_release(quorvin *q, quorvin_value value);
/* A second handle to the same value. */
QUORVIN_API quorvin_value quorvin_copy(quorvin *q, quorvin_value value);

/* NIL, and the symbol T. */
QUORVIN_API quorvin_value quorvin_nil(quorvin *q);
QUORVIN_API quorvin_value quorvin_true(quorvin *q);
/* A new Integer (32 bits) or Real. */
QUORVIN_API quorvin_value quorvin_integer(quorvin *q, int32_t number);
QUORVIN_API quorvin_value quorvin_real(quorvin *q, double number);
/* A new String holding a copy of `length` bytes; a Lisp string ends at its
 * first zero byte. Fails with error 17 when the string heap is full. */
QUORVIN_API quorvin_value quorvin_string(quorvin *q, const char *bytes, size_t length);
/* The symbol of that exact name, found or made (the reader upper-cases
 * what it reads, so CAR, not car, names the built-in). Error 18 above 240
 * bytes. */
QUORVIN_API quorvin_value quorvin_symbol(quorvin *q, const char *name, size_t length);
/* A new pair, and a new proper list of `count` elements. */
QUORVIN_API quorvin_value quorvin_cons(quorvin *q, quorvin_value car, quorvin_value cdr);
QUORVIN_API quorvin_value quorvin_list(quorvin *q, size_t count, const quorvin_value *elements);

/* The type of a value. */
QUORVIN_API quorvin_type quorvin_type_of(quorvin *q, quorvin_value value);
/* Reads a number: 1 and the number in `*out` for an Integer (a Real too
 * for quorvin_to_real); 0 for any other value. */
QUORVIN_API int quorvin_to_integer(quorvin *q, quorvin_value value, int32_t *out);
QUORVIN_API int quorvin_to_real(quorvin *q, quorvin_value value, double *out);
/* The bytes of a String, or of a symbol's name: copies at most size - 1 of
 * them and a zero byte to `buffer` (when size is above 0) and returns their
 * number, as snprintf does. (size_t)-1 for any other value. */
QUORVIN_API size_t quorvin_to_string(quorvin *q, quorvin_value value, char *buffer, size_t size);
/* The car and the cdr of a pair; NULL for any other value. */
QUORVIN_API quorvin_value quorvin_car(quorvin *q, quorvin_value pair);
QUORVIN_API quorvin_value quorvin_cdr(quorvin *q, quorvin_value pair);

/* The value as the printer writes it (escaped, as the console answers, or
 * plain, as PRINC writes), in `buffer` with a zero byte. Returns its
 * length, or `size` when it is longer than size - 1 bytes (a circular list
 * always is): the buffer then holds its first size - 1 bytes. */
QUORVIN_API size_t quorvin_print(quorvin *q, quorvin_value value, int plain, char *buffer, size_t size);

/* A symbol's value (*UNDEFINED* when it has none), and its setting, which
 * refuses a non-symbol (error 7) and the special symbols (error 13). */
QUORVIN_API quorvin_value quorvin_get_value(quorvin *q, quorvin_value symbol);
QUORVIN_API quorvin_status quorvin_set_value(quorvin *q, quorvin_value symbol, quorvin_value value);
/* A property, as GET reads it (NIL when absent), and PUT's setting of it. */
QUORVIN_API quorvin_value quorvin_get_property(quorvin *q, quorvin_value symbol, quorvin_value property);
QUORVIN_API quorvin_status quorvin_put_property(quorvin *q, quorvin_value symbol, quorvin_value property,
                                                quorvin_value value);

/* ------------------------------------------------------------------------
 * Host functions */

/* A host function receives its evaluated arguments as handles that live
 * until it returns (releasing them is not needed). It returns QUORVIN_OK
 * with its value in `*result` (NULL is NIL; the library releases that
 * handle, so give a quorvin_copy of one you keep), or the status of
 * quorvin_raise. It may call the library again, evaluation included. */
typedef quorvin_status (*quorvin_function)(quorvin *q, size_t count, const quorvin_value *arguments,
                                           quorvin_value *result, void *userdata);

/* Binds `name` (as quorvin_symbol takes it) to a new built-in that calls
 * `function` with `userdata`. The evaluator checks the argument count as
 * for the built-ins: error 2 below `minimum` or above `maximum` (-1: no
 * most). Names the special symbols refuse. Up to 128 host functions; the
 * same name registered again replaces the function. */
QUORVIN_API quorvin_status quorvin_register(quorvin *q, const char *name, int minimum, int maximum,
                                            quorvin_function function, void *userdata);

/* For a host function's return: the error with `code` and `text` (NULL:
 * the code's own message) is raised once the host function has returned,
 * as any built-in's error is; ERRORSET catches it. Returns QUORVIN_ERROR
 * (QUORVIN_FATAL for a code below 0, QUORVIN_EXIT for 0). */
QUORVIN_API quorvin_status quorvin_raise(quorvin *q, int code, const char *text);

#ifdef __cplusplus
}
#endif

#endif /* QUORVIN_H */
