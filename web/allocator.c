/*
 * The C library's allocator, counted. The engine's own stack may run out
 * anywhere in the module's code (the interpreter's guard measures another
 * stack), inside malloc or free too: the allocator is then left with its
 * lock held and its heap perhaps half updated, and every later call of it
 * would wait for the lock for ever. The console's runner (pre.js) reads
 * the count when the engine's stack has run out: while it is not 0 the
 * report is written without the allocator.
 *
 * malloc and free here take the place of the C library's (which it lets
 * a program replace), and the other entries' calls are linked to wrappers
 * (-Wl,--wrap=calloc and so on, web/CMakeLists.txt); aligned_alloc calls
 * posix_memalign. A call made while the count is not 0 comes from code
 * that runs as the overflow unwinds the module (a destructor): the module
 * runs on one thread, so no other call can be inside the allocator. Such a
 * free frees nothing, and a request for memory goes on with the overflow
 * (the same RangeError), so that none of them waits for the lock and no
 * other error is reported in its place.
 */
#include <emscripten.h>
#include <stddef.h>
#include <stdint.h>

void *emscripten_builtin_malloc(size_t size);
void emscripten_builtin_free(void *pointer);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *pointer, size_t size);
int __real_posix_memalign(void **result, size_t alignment, size_t size);
void *__real_memalign(size_t alignment, size_t size);
void *__real_sbrk(intptr_t increment);

/* The calls inside the allocator now. */
static volatile unsigned depth;

EM_JS(void, overflow_goes_on, (void), { throw new RangeError('Maximum call stack size exceeded'); })

EMSCRIPTEN_KEEPALIVE volatile unsigned *web_allocator_depth_address(void) { return &depth; }

void *malloc(size_t size) {
  if (depth != 0) overflow_goes_on();
  ++depth;
  void *result = emscripten_builtin_malloc(size);
  --depth;
  return result;
}

void free(void *pointer) {
  if (depth != 0) return;
  ++depth;
  emscripten_builtin_free(pointer);
  --depth;
}

void *__wrap_calloc(size_t count, size_t size) {
  if (depth != 0) overflow_goes_on();
  ++depth;
  void *result = __real_calloc(count, size);
  --depth;
  return result;
}

void *__wrap_realloc(void *pointer, size_t size) {
  if (depth != 0) overflow_goes_on();
  ++depth;
  void *result = __real_realloc(pointer, size);
  --depth;
  return result;
}

int __wrap_posix_memalign(void **result, size_t alignment, size_t size) {
  if (depth != 0) overflow_goes_on();
  ++depth;
  const int status = __real_posix_memalign(result, alignment, size);
  --depth;
  return status;
}

void *__wrap_memalign(size_t alignment, size_t size) {
  if (depth != 0) overflow_goes_on();
  ++depth;
  void *result = __real_memalign(alignment, size);
  --depth;
  return result;
}

/*
 * The test of that report (tests/web/run.sh): once pre.js has set this (the
 * console's input has been read and QUORVIN_WEB_OVERFLOW_IN_MALLOC is set),
 * the allocator's next request for memory from the system, made with its
 * lock held, runs the engine's stack out there, as a deep recursion whose
 * frames allocate may.
 */
static volatile unsigned overflowArmed;

EMSCRIPTEN_KEEPALIVE volatile unsigned *web_overflow_in_malloc_address(void) { return &overflowArmed; }

EM_JS(void, run_engine_stack_out, (void), {
  var deeper = function(n) { return deeper(n + 1) + 1; };
  deeper(0);
})

void *__wrap_sbrk(intptr_t increment) {
  if (overflowArmed != 0) {
    overflowArmed = 0;
    run_engine_stack_out();
  }
  return __real_sbrk(increment);
}
