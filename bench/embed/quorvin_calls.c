/* The cost of crossing between a host and Quorvin, per call: a host
 * function called from Lisp, and a Lisp function called from the host.
 * Prints nanoseconds per call; lua_calls.c does the same with Lua 5.4.
 *
 *   quorvin_calls N */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <quorvin.h>

static double seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

/* (ID x): x. */
static quorvin_status id(quorvin *q, size_t count, const quorvin_value *arguments, quorvin_value *result,
                         void *userdata) {
  (void)count, (void)userdata;
  *result = quorvin_copy(q, arguments[0]);
  return QUORVIN_OK;
}

static double timeLoop(quorvin *q, const char *body, long n) {
  char text[256];
  snprintf(text, sizeof text, "(SETQ I 0) (LOOP (UNTIL (= I %ld)) %s (SETQ I (+ I 1)))", n, body);
  quorvin_result r;
  const double start = seconds();
  if (quorvin_eval_string(q, text, strlen(text), &r) != QUORVIN_OK) {
    fprintf(stderr, "%s\n", r.text);
    exit(1);
  }
  const double elapsed = seconds() - start;
  quorvin_release(q, r.value);
  return elapsed;
}

int main(int argc, char **argv) {
  const long n = argc > 1 ? atol(argv[1]) : 1000000;
  quorvin *q = quorvin_open(NULL, NULL);
  quorvin_register(q, "ID", 1, 1, id, NULL);

  /* A host function called from Lisp: the loop with the call, less the
   * same loop without it. */
  const double empty = timeLoop(q, "", n);
  const double withCall = timeLoop(q, "(ID I)", n);
  printf("host function called from Lisp: %.1f ns per call (loop %.1f ns)\n", (withCall - empty) / (double)n * 1e9,
         withCall / (double)n * 1e9);

  /* A Lisp function called from the host, with one argument. */
  quorvin_result r;
  const char *define = "(SETQ F '(LAMBDA (X) X))";
  quorvin_eval_string(q, define, strlen(define), &r);
  quorvin_release(q, r.value);
  /* For reference: the same function called from Lisp. */
  const double fromLisp = timeLoop(q, "(F I)", n);
  printf("Lisp function called from Lisp: %.1f ns per call\n", (fromLisp - empty) / (double)n * 1e9);
  quorvin_value f = quorvin_get_value(q, quorvin_symbol(q, "F", 1));
  const double start = seconds();
  for (long i = 0; i < n; ++i) {
    quorvin_value argument = quorvin_integer(q, (int32_t)i);
    if (quorvin_call(q, f, 1, &argument, &r) != QUORVIN_OK) return 1;
    quorvin_release(q, r.value);
    quorvin_release(q, argument);
  }
  const double called = seconds() - start;
  printf("Lisp function called from the host: %.1f ns per call\n", called / (double)n * 1e9);
  quorvin_close(q);
  return 0;
}
