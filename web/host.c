/*
 * The page's host: the dialogue of the console, built on include/quorvin.h
 * as any host builds on it. The page's worker (worker.js) calls these
 * functions; console output goes to the page through Module.webWrite, and
 * READ and READLINE wait in Module.webRead for the next line entered.
 *
 * Standard output shows what the console's would: the banner, the prompt
 * "> ", the answers "= ", the errors with their backtraces and the fatal
 * report. Standard error gets what the console writes there: where a form
 * that failed in a loaded file begins.
 */
#include <emscripten.h>
#include <quorvin.h>
#include <stdlib.h>
#include <string.h>

EM_JS(void, page_write, (int stream, const char *bytes, size_t length), {
  Module.webWrite(stream, bytes, length);
})
EM_JS(size_t, page_read, (char *buffer, size_t size), { return Module.webRead(buffer, size); })

static quorvin *interpreter;

/* The longest answer shown; a circular list is cut there. */
#define ANSWER_LIMIT ((size_t)1 << 20)

static void put(int stream, const char *bytes, size_t length) {
  if (length > 0) page_write(stream, bytes, length);
}
static void put_text(int stream, const char *text) { put(stream, text, strlen(text)); }

static void console_write(void *userdata, const char *bytes, size_t length) {
  (void)userdata;
  put(1, bytes, length);
}
static size_t console_read(void *userdata, char *buffer, size_t size) {
  (void)userdata;
  return page_read(buffer, size);
}

/* Opens a fresh interpreter with the given sizes (0: the defaults) and
 * shows the banner. 0 when it is open; otherwise the reason is shown and
 * the result's status returned. */
EMSCRIPTEN_KEEPALIVE int web_open(size_t heap, size_t stack, size_t strings) {
  quorvin_options options;
  quorvin_options_init(&options);
  options.heap_bytes = heap;
  options.stack_bytes = stack;
  options.string_bytes = strings;
  options.banner = 1;
  options.write = console_write;
  options.read = console_read;
  quorvin_result result;
  interpreter = quorvin_open(&options, &result);
  if (interpreter == NULL) {
    put_text(1, "\nFatal: ");
    put(1, result.text, result.text_length);
    put_text(1, "\n");
    return result.status == QUORVIN_OK ? QUORVIN_FATAL : (int)result.status;
  }
  return QUORVIN_OK;
}

EMSCRIPTEN_KEEPALIVE void web_close(void) {
  quorvin_close(interpreter);
  interpreter = NULL;
}

EMSCRIPTEN_KEEPALIVE void web_prompt(void) { put_text(1, "> "); }

static void show_answer(quorvin_value value) {
  char small[256];
  size_t length = quorvin_print(interpreter, value, 0, small, sizeof small);
  put_text(1, "= ");
  if (length < sizeof small) {
    put(1, small, length);
  } else {
    char *large = malloc(ANSWER_LIMIT);
    if (large == NULL) {
      put(1, small, sizeof small - 1);
    } else {
      length = quorvin_print(interpreter, value, 0, large, ANSWER_LIMIT);
      put(1, large, length < ANSWER_LIMIT ? length : ANSWER_LIMIT - 1);
      free(large);
      if (length >= ANSWER_LIMIT) put_text(2, "quorvin: the answer is cut after 1 MiB\n");
    }
  }
  put_text(1, "\n");
}

static void show_place(const quorvin_result *result) {
  if (result->file == NULL || result->line == 0) return;
  char line[16];
  int n = 0;
  char digits[16];
  for (int v = result->line; v > 0 && n < 15; v /= 10) digits[n++] = (char)('0' + v % 10);
  for (int i = 0; i < n; ++i) line[i] = digits[n - 1 - i];
  line[n] = 0;
  put_text(2, "quorvin: ");
  put_text(2, result->file);
  put_text(2, ":");
  put_text(2, line);
  put_text(2, ": the form that failed begins here\n");
}

/* Evaluates one form entered at the prompt and shows its answer or its
 * error, as the console does. Returns the status: after QUORVIN_FATAL and
 * QUORVIN_EXIT the session is over. */
EMSCRIPTEN_KEEPALIVE int web_eval(const char *text, size_t length) {
  if (interpreter == NULL) return QUORVIN_FATAL;
  quorvin_result result;
  const quorvin_status status = quorvin_eval_string(interpreter, text, length, &result);
  switch (status) {
    case QUORVIN_OK:
      show_answer(result.value);
      quorvin_release(interpreter, result.value);
      break;
    case QUORVIN_ERROR:
      put_text(1, "\nError: ");
      put(1, result.text, result.text_length);
      put_text(1, "\n");
      put_text(1, result.backtrace);
      show_place(&result);
      break;
    case QUORVIN_FATAL:
      put_text(1, "\nFatal: ");
      put(1, result.text, result.text_length);
      put_text(1, "\n");
      show_place(&result);
      break;
    case QUORVIN_EXIT:
      if (result.text_length > 0) {
        put(1, result.text, result.text_length);
        put_text(1, "\n");
      }
      break;
  }
  return (int)status;
}
