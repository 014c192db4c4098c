/*
 * The glue between WebAssembly's exception handling and the C++ runtime's
 * personality function, in place of the C library's own. Debian's
 * emscripten builds its threaded runtime with this glue's context in
 * thread-local storage, while the compiler it ships (clang 14) writes the
 * context as a plain global: every typed catch then fails to match. The
 * module runs on one thread, so the context is a plain global here, where
 * the compiled code looks for it. Linked before the runtime libraries, these
 * definitions are the ones used.
 */
#include <stdint.h>

/* The types of the C++ runtime's unwinding interface, as it was built with
 * them (the compiler's own unwind.h declares some of them differently). */
typedef int _Unwind_Reason_Code;
typedef int _Unwind_Action;
enum { _URC_FOREIGN_EXCEPTION_CAUGHT = 1, _UA_CLEANUP_PHASE = 2 };
struct _Unwind_Context;
typedef struct _Unwind_Exception _Unwind_Exception;
struct _Unwind_Exception {
  uint64_t exception_class;
  void (*exception_cleanup)(_Unwind_Reason_Code reason, _Unwind_Exception *exception);
};

_Unwind_Reason_Code __gxx_personality_wasm0(int version, _Unwind_Action actions, uint64_t exception_class,
                                            _Unwind_Exception *exception, struct _Unwind_Context *context);
_Unwind_Reason_Code _Unwind_CallPersonality(void *exception);
_Unwind_Reason_Code _Unwind_RaiseException(_Unwind_Exception *exception);
void _Unwind_DeleteException(_Unwind_Exception *exception);
void _Unwind_SetGR(struct _Unwind_Context *context, int index, uintptr_t value);
uintptr_t _Unwind_GetIP(struct _Unwind_Context *context);
void _Unwind_SetIP(struct _Unwind_Context *context, uintptr_t value);
uintptr_t _Unwind_GetLanguageSpecificData(struct _Unwind_Context *context);
uintptr_t _Unwind_GetRegionStart(struct _Unwind_Context *context);

/* Written by the landing pads the compiler generates (which landing pad,
 * its language-specific data), read by the personality function, which
 * writes back the selector of the catch clause that matches. */
struct landing_pad_context {
  uintptr_t lpad_index;
  uintptr_t lsda;
  uintptr_t selector;
};
struct landing_pad_context __wasm_lpad_context;

/* Called from every landing pad: WebAssembly unwinds by itself, in one
 * phase, so the personality function is asked only to clean up or catch. */
_Unwind_Reason_Code _Unwind_CallPersonality(void *exception) {
  _Unwind_Exception *object = exception;
  __wasm_lpad_context.selector = 0;
  return __gxx_personality_wasm0(1, _UA_CLEANUP_PHASE, object->exception_class, object,
                                 (struct _Unwind_Context *)&__wasm_lpad_context);
}

_Unwind_Reason_Code _Unwind_RaiseException(_Unwind_Exception *exception) {
  __builtin_wasm_throw(0, exception);
}

void _Unwind_DeleteException(_Unwind_Exception *exception) {
  if (exception->exception_cleanup != 0) exception->exception_cleanup(_URC_FOREIGN_EXCEPTION_CAUGHT, exception);
}

/* The personality function sets only the selector (register 1). */
void _Unwind_SetGR(struct _Unwind_Context *context, int index, uintptr_t value) {
  if (index == 1) ((struct landing_pad_context *)context)->selector = value;
}

/* The landing pad's index, as the personality function expects it: it
 * subtracts one and reads a 1-based index. */
uintptr_t _Unwind_GetIP(struct _Unwind_Context *context) {
  return ((struct landing_pad_context *)context)->lpad_index + 2;
}

void _Unwind_SetIP(struct _Unwind_Context *context, uintptr_t value) {
  (void)context;
  (void)value;
}

uintptr_t _Unwind_GetLanguageSpecificData(struct _Unwind_Context *context) {
  return ((struct landing_pad_context *)context)->lsda;
}

uintptr_t _Unwind_GetRegionStart(struct _Unwind_Context *context) {
  (void)context;
  return 0;
}
