// The console's interpreter thread in the WebAssembly build. main.cpp runs
// the interpreter on a thread of its own, on a stack it allocates and sizes
// from the Lisp stack. Here no thread is started (the module runs in one
// worker): pthread_create only records what to run and its stack, and
// pthread_join runs it on the calling thread, with the stack pointer moved
// into the stack that main.cpp allocated, so that its native-stack guard
// measures that stack exactly as it does natively.
#include <emscripten/emscripten.h>
#include <emscripten/stack.h>
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" {
void stackRestore(std::uintptr_t top);
std::uintptr_t stackSave();
int __real_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
int __real_pthread_join(pthread_t, void**);
}

namespace {
struct Recorded {
  void* (*entry)(void*) = nullptr;
  void* argument = nullptr;
  void* stack = nullptr;
  std::size_t size = 0;
} recorded;

// Where the recorded thread is run; it never returns to its caller (the
// console ends the program), but is made to be able to.
[[gnu::noinline]] void* runOnRecordedStack() {
  const std::uintptr_t saved = stackSave();
  const std::uintptr_t savedBase = emscripten_stack_get_base();
  const std::uintptr_t savedEnd = emscripten_stack_get_end();
  const auto low = reinterpret_cast<std::uintptr_t>(recorded.stack);
  const std::uintptr_t top = (low + recorded.size) & ~std::uintptr_t{15};
  emscripten_stack_set_limits(reinterpret_cast<void*>(top), reinterpret_cast<void*>(low));
  stackRestore(top);
  void* result = recorded.entry(recorded.argument);
  stackRestore(saved);
  emscripten_stack_set_limits(reinterpret_cast<void*>(savedBase), reinterpret_cast<void*>(savedEnd));
  return result;
}
}  // namespace

extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                     void* (*entry)(void*), void* argument) {
  if (recorded.entry != nullptr || attributes == nullptr) {
    return __real_pthread_create(thread, attributes, entry, argument);
  }
  void* stack = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(attributes, &stack, &size) != 0 || stack == nullptr) {
    return __real_pthread_create(thread, attributes, entry, argument);
  }
  recorded = Recorded{entry, argument, stack, size};
  *thread = pthread_self();
  return 0;
}

extern "C" int __wrap_pthread_join(pthread_t thread, void** result) {
  if (recorded.entry == nullptr || thread != pthread_self()) return __real_pthread_join(thread, result);
  void* value = runOnRecordedStack();
  recorded.entry = nullptr;
  if (result != nullptr) *result = value;
  return 0;
}

// The byte that quorvin_interrupt sets. The page's main thread has no
// instance of the module to call quorvin_interrupt with; it sets this byte
// of the shared memory instead, with the same effect (web/app.js).
#include "core/core.h"

extern "C" EMSCRIPTEN_KEEPALIVE void* web_interrupt_address() { return &interruptFlag; }

// The engine's own stack for the module's code is separate from the stack
// that the guard measures, and may run out first: the engine then throws a
// RangeError out of the module, which the console's runner (pre.js) turns
// into the guard's fatal error by calling this on the emptied stack. The
// program ends there, as it does when the guard itself fires.
extern "C" EMSCRIPTEN_KEEPALIVE void web_stack_exhausted() { nativeStackExhausted(); }

// When the engine's stack ran out inside the allocator (allocator.c), the
// report above, which allocates, cannot be made: the runner writes the
// report itself, as the console does where it cannot tell the place, with
// the text and status it reads from these at start-up, after the output
// still buffered, which the last of them writes (fflush allocates nothing).
extern "C" EMSCRIPTEN_KEEPALIVE const char* web_out_of_stack_text() {
  static const std::string text = errorMessage(errOutOfStack);
  return text.c_str();
}
extern "C" EMSCRIPTEN_KEEPALIVE int web_out_of_stack_status() { return -errOutOfStack; }
extern "C" EMSCRIPTEN_KEEPALIVE void web_flush_standard_output() { std::fflush(stdout); }
