// The embedding layer: the C functions of include/quorvin.h over the
// interpreter's own layers. Every call that evaluates or allocates runs in
// a Call, which catches whatever the interpreter raises (fatal errors
// included, since fatalErrorsUnwind is set while an interpreter is open), so
// that no C++ exception leaves the library and nothing ends the process.
//
// Handles are Cell slots outside the heap, registered with the collector
// through handleRootsHook: pool nodes owned by the host, or, for the
// arguments of a host function, the slots of its frame on the Lisp stack.
#include <pthread.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cfenv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#define QUORVIN_BUILDING_LIBRARY 1
#include <quorvin.h>

#include "eval/compile.h"
#include "io/sandbox.h"
#include "top/top.h"

namespace {
constexpr std::size_t hostFunctionCapacity = 128;
constexpr unsigned long long areaLimit = 1ull << 32;  // 32-bit references

quorvin* current = nullptr;  // the one open interpreter

// ---------------------------------------------------------------------------
// Handles

struct HandleNode {
  Cell cell;  // first: a handle is the address of this field
  bool inUse;
  HandleNode* nextFree;
};
static_assert(offsetof(HandleNode, cell) == 0, "a handle points at its node");

constexpr std::size_t handleChunkSize = 256;
std::vector<std::unique_ptr<HandleNode[]>> handleChunks;
HandleNode* freeHandles = nullptr;

void visitHandles(RootVisitor visit) {
  for (const auto& chunk : handleChunks) {
    for (std::size_t i = 0; i < handleChunkSize; ++i) {
      if (chunk[i].inUse) visit(&chunk[i].cell);
    }
  }
}

inline Cell* slotOf(quorvin_value v) { return reinterpret_cast<Cell*>(v); }
inline quorvin_value handleAt(Cell* slot) { return reinterpret_cast<quorvin_value>(slot); }
inline Cell cellOf(quorvin_value v) { return v == nullptr ? NIL : *slotOf(v); }
// An argument handle of a host function: a slot of its frame.
inline bool isStackHandle(quorvin_value v) {
  const Cell* p = slotOf(v);
  return p >= lispStackBase && p < lispStackEnd;
}

[[gnu::noinline, gnu::cold]] void addHandleChunk() {
  auto chunk = std::make_unique<HandleNode[]>(handleChunkSize);
  for (std::size_t i = handleChunkSize; i-- > 0;) {
    chunk[i] = HandleNode{NIL, false, freeHandles};
    freeHandles = &chunk[i];
  }
  handleChunks.push_back(std::move(chunk));
}

inline quorvin_value newHandle(Cell c) {
  if (freeHandles == nullptr) addHandleChunk();
  HandleNode* node = freeHandles;
  freeHandles = node->nextFree;
  node->cell = c;
  node->inUse = true;
  return handleAt(&node->cell);
}

void releaseHandle(quorvin_value v) {
  if (v == nullptr || isStackHandle(v)) return;
  auto* node = reinterpret_cast<HandleNode*>(slotOf(v));
  if (!node->inUse) return;
  node->inUse = false;
  node->cell = NIL;
  node->nextFree = freeHandles;
  freeHandles = node;
}

void releaseAllHandles() {
  handleChunks.clear();
  freeHandles = nullptr;
}

// ---------------------------------------------------------------------------
// Host functions: each registered function has a Subr of its own, one of a
// fixed set of trampolines, since a Subr receives no data of its own.

struct HostFunction {
  std::string name;
  quorvin_function function;
  void* userdata;
  std::uint32_t native;  // its entry in nativeFunctions
};
std::vector<HostFunction> hostFunctions;

Cell callHostFunction(std::size_t slot, int count, Cell* args);

template <std::size_t Slot>
Cell hostTrampoline(int count, Cell* args) {
  return callHostFunction(Slot, count, args);
}
template <std::size_t... Slots>
constexpr std::array<SubrFn, sizeof...(Slots)> makeTrampolines(std::index_sequence<Slots...>) {
  return {&hostTrampoline<Slots>...};
}
constexpr std::array<SubrFn, hostFunctionCapacity> trampolines =
    makeTrampolines(std::make_index_sequence<hostFunctionCapacity>{});
// The host's floating-point environment, saved by the outermost call and
// put back when it ends; evaluation runs in the default one (round to
// nearest, no traps). On x86-64 that is two control registers: the
// interpreter computes with SSE, whose MXCSR holds its mode and flags, and
// the C library rounds the reals it prints and reads as the x87 control
// word says. Nothing in the library computes with the x87 unit or touches
// its flags (the interpreter reads and clears the SSE flags only), so they
// stay the host's. The call reads both registers, loads the default mode
// where the host's differs, and at the end loads MXCSR as it was, which
// puts back the host's SSE mode and flags whatever evaluation raised, and
// the x87 control word if it was changed. Elsewhere the whole environment
// is saved and restored.
struct HostFloatingPoint {
#if defined(__x86_64__)
  std::uint32_t mxcsr = 0;
  std::uint16_t x87Control = 0;

  void enter() {
    constexpr std::uint32_t sseFlags = 0x3F;
    constexpr std::uint32_t sseDefault = 0x1F80;  // every exception masked, round to nearest
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    asm volatile("fnstcw %0" : "=m"(x87Control));
    if ((mxcsr & ~sseFlags) != sseDefault) {
      const std::uint32_t defaultMode = sseDefault;
      asm volatile("ldmxcsr %0" : : "m"(defaultMode));
    }
    if (x87Control != x87Default) asm volatile("fldcw %0" : : "m"(x87Default));
  }
  void leave() {
    asm volatile("ldmxcsr %0" : : "m"(mxcsr));
    if (x87Control != x87Default) asm volatile("fldcw %0" : : "m"(x87Control));
  }

 private:
  // Every exception masked, 64-bit precision, round to nearest.
  static constexpr std::uint16_t x87Default = 0x037F;
#else
  std::fenv_t environment{};

  void enter() {
    std::fegetenv(&environment);
    initFloatingPoint();
  }
  void leave() { std::fesetenv(&environment); }
#endif
};

}  // namespace

// ---------------------------------------------------------------------------
// The interpreter

struct quorvin {
  quorvin_options options{};
  int depth = 0;  // calls into the library in progress
  // A fatal error ended the interpreter: every later call says so.
  bool dead = false;
  std::int32_t deadCode = 0;
  std::string deadText;
  // The last failure, which the results point into.
  quorvin_status lastStatus = QUORVIN_OK;
  std::int32_t lastCode = 0;
  std::string lastText;
  std::string lastBacktrace;
  std::string lastDetails;
  std::string lastFile;
  bool lastHasFile = false;
  std::int32_t lastLine = 0;
  // The error a host function asked for with quorvin_raise.
  std::optional<Error> pending;
  std::FILE* output = nullptr;
  HostFloatingPoint hostFloatingPoint;
};

namespace {
// The console's output: to the host's callback, or nowhere.
ssize_t writeToHost(void*, const char* bytes, std::size_t size) {
  if (current != nullptr && current->options.write != nullptr) {
    current->options.write(current->options.userdata, bytes, size);
  }
  return static_cast<ssize_t>(size);
}

std::size_t readFromHost(unsigned char* buffer, std::size_t size) {
  if (current == nullptr || current->options.read == nullptr) return 0;
  const std::size_t n = current->options.read(current->options.userdata, reinterpret_cast<char*>(buffer), size);
  return n > size ? size : n;
}

void flushConsoleOutput() {
#ifdef __GLIBC__
  // __fpending, read in place: this runs at every host function's call.
  if (consoleOutput->_IO_write_ptr != consoleOutput->_IO_write_base) std::fflush(consoleOutput);
#else
  if (__fpending(consoleOutput) != 0) std::fflush(consoleOutput);
#endif
}

// The lowest address native recursion may reach on this thread: a margin
// above the end of its stack is left for unwinding and for the catchers.
[[gnu::tls_model("initial-exec")]] thread_local const char* threadNativeLimit = nullptr;

[[gnu::noinline, gnu::cold]] const char* findNativeLimit() {
  const char*& limit = threadNativeLimit;
  pthread_attr_t attributes;
  void* low = nullptr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
  }
  if (low == nullptr || size == 0) {
    // Unknown: assume the smallest stack a thread is commonly given.
    const auto* here = static_cast<const char*>(__builtin_frame_address(0));
    return limit = here - (std::size_t{192} << 10);
  }
  const std::size_t margin = std::clamp(size / 4, std::size_t{64} << 10, std::size_t{1} << 20);
  return limit = static_cast<const char*>(low) + margin;
}

inline const char* nativeLimitOfThisThread() {
  const char* limit = threadNativeLimit;
  return limit != nullptr ? limit : findNativeLimit();
}

const char emptyText[] = "";


// One call into the library. The outermost call of a thread's stay in the
// library sets up what evaluation needs and puts the host's settings back
// when it ends; nested calls (from host functions) only remember where the
// Lisp stack and the GcRoot chain stood.
class Call {
 public:
  explicit Call(quorvin* q) : q_(q), outermost_(q->depth == 0) {
    if (outermost_) {
      q->hostFloatingPoint.enter();
      nativeStackLimit = nativeLimitOfThisThread();
      interruptFlag.store(0, std::memory_order_relaxed);
      interruptsSincePrompt = 0;
    }
    ++q->depth;
    chain_ = gcRootChain;
    top_ = lispStackTop;
  }
  ~Call() {
    --q_->depth;
    if (outermost_) {
      flushConsoleOutput();
      q_->hostFloatingPoint.leave();
    }
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  GcRoot* chain() const { return chain_; }
  Cell* top() const { return top_; }

 private:
  quorvin* q_;
  bool outermost_;
  GcRoot* chain_;
  Cell* top_;
};

void fillResult(quorvin* q, quorvin_result* r, quorvin_status status, quorvin_value value) {
  if (r == nullptr) return;
  r->status = status;
  r->value = value;
  if (status == QUORVIN_OK) {
    r->code = 0;
    r->text = emptyText;
    r->text_length = 0;
    r->backtrace = emptyText;
    r->file = nullptr;
    r->line = 0;
    return;
  }
  r->code = q->lastCode;
  r->text = q->lastText.c_str();
  r->text_length = q->lastText.size();
  r->backtrace = q->lastBacktrace.c_str();
  r->file = q->lastHasFile ? q->lastFile.c_str() : nullptr;
  r->line = q->lastLine;
}

quorvin_status recordFailure(quorvin* q, std::int32_t code, std::string text) {
  q->lastCode = code;
  q->lastText = std::move(text);
  q->lastBacktrace.clear();
  q->lastDetails.clear();
  q->lastHasFile = false;
  q->lastFile.clear();
  q->lastLine = 0;
  q->lastStatus = code < 0 ? QUORVIN_FATAL : code == 0 ? QUORVIN_EXIT : QUORVIN_ERROR;
  return q->lastStatus;
}

quorvin_status reportDead(quorvin* q, quorvin_result* r) {
  const quorvin_status status = recordFailure(q, q->deadCode, q->deadText);
  fillResult(q, r, status, nullptr);
  return status;
}

// Pops the frames that the failed evaluation left above the call's start,
// printing the backtrace that BACKTRACE asked for into `text`.
void unwindFrames(Cell* top, std::string* text) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = text != nullptr ? open_memstream(&buffer, &size) : nullptr;
  if (out != nullptr) {
    printBacktrace(out, top);
    std::fclose(out);
    text->assign(buffer, size);
    std::free(buffer);
  } else {
    while (lispStackTop > top) popFrame();
  }
}

// The culprit and the traceback, read from the Lisp stack before its frames
// are popped. Not after native memory ran out, when even these strings may
// not be made.
void noteDetails(quorvin* q, std::int32_t code) {
  if (code == 0 || code == errOutOfMemory) return;
  try {
    const std::string culprit = describeCulprit(code);
    if (!culprit.empty()) q->lastDetails = culprit + "\n";
    q->lastDetails += describeTraceback();
  } catch (...) {
    q->lastDetails.clear();
  }
}

quorvin_status fail(quorvin* q, GcRoot* chain, Cell* top, const Error& e) {
  const quorvin_status status =
      recordFailure(q, e.code, e.message ? *e.message : errorMessage(e.code));
  if (e.sourceLine != 0) {
    q->lastLine = e.sourceLine;
    q->lastHasFile = !e.sourceFile.empty();
    q->lastFile = e.sourceFile;
  }
  noteDetails(q, e.code);
  if (e.code < 0) {
    q->dead = true;
    q->deadCode = e.code;
    q->deadText = q->lastText;
    return status;
  }
  restoreGcRootChain(chain);
  try {
    unwindFrames(top, e.code > 0 && backtraceCount != 0 ? &q->lastBacktrace : nullptr);
  } catch (const Error& broken) {
    // Only a corrupted frame can fail here; it is fatal.
    return fail(q, chain, top, Error{broken.code < 0 ? broken.code : errCorruptedStack, broken.message});
  }
  return status;
}

// Runs `body`, which gives a Cell, in a Call: the outcome in `r` (the value
// as a new handle in `*value` when it is wanted) and as the status.
template <typename Body>
quorvin_status guarded(quorvin* q, quorvin_result* r, quorvin_value* value, Body&& body) {
  if (value != nullptr) *value = nullptr;
  if (q->dead) return reportDead(q, r);
  Call call(q);
  quorvin_status status;
  try {
    const Cell result = body();
    quorvin_value handle = value != nullptr || r != nullptr ? newHandle(result) : nullptr;
    if (value != nullptr) *value = handle;
    fillResult(q, r, QUORVIN_OK, value != nullptr ? nullptr : handle);
    if (value != nullptr && r != nullptr) r->value = nullptr;
    return QUORVIN_OK;
  } catch (const Error& e) {
    status = fail(q, call.chain(), call.top(), e);
  } catch (const std::bad_alloc&) {
    status = fail(q, call.chain(), call.top(), Error{errOutOfMemory, std::nullopt});
  } catch (const std::exception& other) {
    status = fail(q, call.chain(), call.top(), Error{errOutOfMemory, std::string(other.what())});
  }
  fillResult(q, r, status, nullptr);
  return status;
}

// Runs `body`, which makes or reads a cell without evaluating anything (it
// may collect, and fail, but never recurses or computes), without the set-up
// of a Call; gives the outcome as a status.
template <typename Body>
quorvin_status lightly(quorvin* q, Body&& body) {
  if (q->dead) return reportDead(q, nullptr);
  GcRoot* const chain = gcRootChain;
  Cell* const top = lispStackTop;
  try {
    body();
    return QUORVIN_OK;
  } catch (const Error& e) {
    return fail(q, chain, top, e);
  } catch (const std::bad_alloc&) {
    return fail(q, chain, top, Error{errOutOfMemory, std::nullopt});
  }
}

// A value made or read that way: the new handle, or NULL.
template <typename Body>
quorvin_value valueOf(quorvin* q, Body&& body) {
  quorvin_value handle = nullptr;
  lightly(q, [&handle, &body] { handle = newHandle(body()); });
  return handle;
}

bool isExitSymbol(Cell c) {
  return isSymbol(c) && symbolNameLength(c) >= 4 && std::memcmp(symbolName(c), "EXIT", 4) == 0;
}

// The application (function 'argument ...) of a function value to the
// values of `arguments`: each symbol and pair quoted, so that it is passed
// as it is; every other value evaluates to itself.
Cell applicationForm(quorvin_value function, std::size_t count, const quorvin_value* arguments) {
  Cell form = NIL;
  GcRoot formRoot(form);
  for (std::size_t i = count; i-- > 0;) {
    const Cell argument = cellOf(arguments[i]);
    const Cell passed = isSymbol(argument) || isCons(argument) ? makeCons(symQuote, makeCons(argument, NIL)) : argument;
    form = makeCons(passed, form);
  }
  return makeCons(cellOf(function), form);
}

// quorvin_call's application. A built-in Subr or a spread lambda, given or
// as a symbol's value, is applied directly, as the evaluator applies it once
// it has evaluated the arguments: a frame of its own holds the values, with
// the function value as given in the place of the form, which is only made
// if the backtrace of an error is to show it (nameDirectFrame); `direct`
// says so. Any other function value is applied by evaluating the
// application, which the evaluator takes as it takes any other.
Cell applyFromHost(quorvin_value function, std::size_t count, const quorvin_value* arguments, bool& direct) {
  const Cell given = cellOf(function);
  const Cell fn = isSymbol(given) ? symbolValue(given) : given;
  if (count <= maxFrameCount) {
    if (isSubr(fn)) {
      checkNativeStack();
      pollInterrupt();
      pushFrame(given);
      direct = true;
      Cell* frame = currentFrame;
      for (std::size_t i = 0; i < count; ++i) pushSlot(cellOf(arguments[i]));
      setFrameCount(frame, static_cast<unsigned>(count));
      return applySubrInFrame(nativeFunctions[nativeIndex(fn)], frame);
    }
    if (isCons(fn) && car(fn) == symLambda && isCons(cdr(fn)) && isCons(car(cdr(fn)))) {
      checkNativeStack();
      pollInterrupt();
      pushFrame(given);
      direct = true;
      Cell* frame = currentFrame;
      for (std::size_t i = 0; i < count; ++i) {
        pushSlot(NIL);
        pushSlot(cellOf(arguments[i]));
      }
      frame[0] = frameHeaderWord(frameLink(frame), static_cast<unsigned>(count), bindingFrame);
      return applySpreadToFrame(fn);
    }
  }
  return evalForm(applicationForm(function, count, arguments));
}

// The backtrace of an error in a direct application shows the application
// as the evaluator would have had it: its form is made now, in the frame at
// `bottom`, while the error is reported. Should the heap have no room for
// it, the frame keeps the function value.
void nameDirectFrame(Cell* bottom, const Error& e, quorvin_value function, std::size_t count,
                     const quorvin_value* arguments) {
  if (e.code <= 0 || backtraceCount == 0 || lispStackTop <= bottom) return;
  try {
    const Cell form = applicationForm(function, count, arguments);
    bottom[1] = form;
  } catch (const Error&) {
  } catch (const std::bad_alloc&) {
  }
}

Cell callHostFunction(std::size_t slot, int count, Cell* args) {
  quorvin* q = current;
  const HostFunction& host = hostFunctions[slot];
  quorvin_value arguments[maxFrameCount];
  for (int i = 0; i < count; ++i) arguments[i] = handleAt(&args[i]);
  flushConsoleOutput();
  q->pending.reset();
  quorvin_value result = nullptr;
  const quorvin_status status =
      host.function(q, static_cast<std::size_t>(count), arguments, &result, host.userdata);
  // A fatal error in an evaluation the function started ends this one too.
  if (q->dead) {
    releaseHandle(result);
    raiseError(Error{q->deadCode, q->deadText});
  }
  if (status != QUORVIN_OK) {
    releaseHandle(result);
    Error e = q->pending ? std::move(*q->pending) : Error{errProgrammed, std::nullopt};
    q->pending.reset();
    raiseError(std::move(e));
  }
  const Cell value = cellOf(result);
  releaseHandle(result);
  return value;
}

// Every process-wide setting as a new process has it.
void resetProcessState() {
  std::fill(std::begin(oblistBuckets), std::end(oblistBuckets), NIL);
  gcRootChain = nullptr;
  loopExit = false;
  backtraceCount = 0;
  collectionCount = 0;
  setIntegerFormat("1ld");
  setFloatFormat("#1.8lg");
  randomState = RandomState{};
  interruptFlag.store(0, std::memory_order_relaxed);
  interruptsSincePrompt = 0;
  innermostLoad = nullptr;
  gcStressActive = false;
  std::fill(std::begin(nativeFunctions), std::end(nativeFunctions), NativeFunction{});
  nativeFunctionCount = 0;
  hostFunctions.clear();
}

void releaseAreas() {
  releaseHeap();
  releaseLispStack();
  releaseStringHeap();
}

// The outcome of quorvin_open when no interpreter came of it.
std::string openFailure;
quorvin* refuseOpen(quorvin_result* r, quorvin_status status, int code, std::string text) {
  openFailure = std::move(text);
  if (r != nullptr) {
    *r = quorvin_result{};
    r->status = status;
    r->code = code;
    r->text = openFailure.c_str();
    r->text_length = openFailure.size();
    r->backtrace = emptyText;
  }
  return nullptr;
}

std::size_t orDefault(std::size_t value, std::size_t fallback) { return value == 0 ? fallback : value; }
// The console's sizes of the three areas.
constexpr std::size_t defaultHeapBytes = 65536;
constexpr std::size_t defaultStackBytes = 16384;
constexpr std::size_t defaultStringBytes = 8192;
}  // namespace

// ---------------------------------------------------------------------------
// Opening and closing

extern "C" {

int quorvin_version(void) { return QUORVIN_VERSION_NUMBER; }

void quorvin_options_init(quorvin_options* options) {
  *options = quorvin_options{};
  options->heap_bytes = defaultHeapBytes;
  options->stack_bytes = defaultStackBytes;
  options->string_bytes = defaultStringBytes;
}

quorvin* quorvin_open(const quorvin_options* given, quorvin_result* r) {
  if (current != nullptr) return refuseOpen(r, QUORVIN_ERROR, errProgrammed, "An interpreter is open already");
  quorvin_options options{};
  if (given != nullptr) options = *given;
  const std::size_t heap = orDefault(options.heap_bytes, defaultHeapBytes);
  const std::size_t stack = orDefault(options.stack_bytes, defaultStackBytes);
  const std::size_t strings = orDefault(options.string_bytes, defaultStringBytes);
  if (heap < 4096 || heap >= areaLimit) return refuseOpen(r, QUORVIN_ERROR, errProgrammed, "Heap too small or too large");
  if (stack < 1024 || stack >= areaLimit) return refuseOpen(r, QUORVIN_ERROR, errProgrammed, "Stack too small or too large");
  if (strings < 1024 || strings >= areaLimit) {
    return refuseOpen(r, QUORVIN_ERROR, errProgrammed, "String heap too small or too large");
  }
  auto* q = new (std::nothrow) quorvin;
  if (q == nullptr) return refuseOpen(r, QUORVIN_FATAL, errOutOfMemory, errorMessage(errOutOfMemory));
  q->options = options;
  cookie_io_functions_t sink{};
  sink.write = writeToHost;
  q->output = fopencookie(nullptr, "w", sink);
  if (q->output == nullptr) {
    delete q;
    return refuseOpen(r, QUORVIN_FATAL, errOutOfMemory, errorMessage(errOutOfMemory));
  }

  current = q;
  fatalErrorsUnwind = true;
  resetProcessState();
  consoleOutput = q->output;
  initHostConsole(readFromHost);
  handleRootsHook = visitHandles;
  lispStackSize = stack;
  setAreaGrowth(options.grow != 0, defaultMemoryLimit());
  hostFunctions.reserve(hostFunctionCapacity);
  std::optional<Error> failed;
  {
    Call call(q);
    try {
      startInterpreter(stack, heap, strings);
      if (options.banner) std::fputs(bannerText, consoleOutput);
    } catch (const Error& e) {
      failed = e;
    } catch (const std::bad_alloc&) {
      failed = Error{errOutOfMemory, std::nullopt};
    }
  }
  if (failed) {
    const std::string text = failed->message ? *failed->message : errorMessage(failed->code);
    quorvin_close(q);
    return refuseOpen(r, QUORVIN_FATAL, failed->code, text);
  }

  std::string note;
  quorvin_status status = QUORVIN_OK;
  if (options.load_init) {
    const char* reason = nullptr;
    std::FILE* f = openTrustedStartUpFile("init.lsp", reason);
    if (reason != nullptr) note = std::string("init.lsp not loaded: ") + reason;
    if (f != nullptr) {
      status = guarded(q, r, nullptr, [f] {
        evaluateFile(f, "init.lsp", LoadMode::StartUp);
        return NIL;
      });
      if (r != nullptr && status == QUORVIN_OK) {
        quorvin_release(q, r->value);
        r->value = nullptr;
      }
    }
  }
  if (status == QUORVIN_OK && r != nullptr) {
    fillResult(q, r, QUORVIN_OK, nullptr);
    q->lastText = note;
    r->text = q->lastText.c_str();
    r->text_length = q->lastText.size();
  }
  return q;
}

void quorvin_close(quorvin* q) {
  if (q == nullptr || q != current || q->depth != 0) return;
  closeAllFiles();
  if (heapOrigin != nullptr) resetPreparedCode();
  releaseAreas();
  releaseAllHandles();
  handleRootsHook = nullptr;
  resetProcessState();
  std::fclose(q->output);
  consoleOutput = stdout;
  initHostConsole(nullptr);
  fatalErrorsUnwind = false;
  current = nullptr;
  delete q;
}

// ---------------------------------------------------------------------------
// Evaluation

quorvin_status quorvin_eval_string(quorvin* q, const char* text, std::size_t length, quorvin_result* r) {
  return guarded(q, r, nullptr, [text, length] {
    // A line end after the last form, so that no form runs into the end
    // of the input: the end is then met only where no form is left.
    std::string source(text, length);
    source.push_back('\n');
    std::FILE* f = fmemopen(source.data(), source.size(), "r");
    if (f == nullptr) throw std::bad_alloc();
    struct Closer {
      std::FILE* f;
      ~Closer() { std::fclose(f); }
    } closer{f};
    Stream stream;
    stream.file = f;
    Cell value = NIL;
    GcRoot valueRoot(value);
    try {
      for (;;) {
        const Cell expression = readCell(stream);
        if (expression == symEof && stream.eof) break;
        if (isExitSymbol(expression)) raiseError(errExit);
        value = evalTopLevelForm(expression);
      }
    } catch (Error& e) {
      if (e.sourceLine == 0) e.sourceLine = stream.formLine;
      throw;
    }
    return value;
  });
}

quorvin_status quorvin_eval_file(quorvin* q, const char* path, quorvin_result* r) {
  return guarded(q, r, nullptr, [path] {
    std::FILE* f = openFile(path, "r");
    if (f == nullptr) return NIL;
    evaluateFile(f, path, LoadMode::Silent);
    return symT;
  });
}

quorvin_status quorvin_call(quorvin* q, quorvin_value function, std::size_t count,
                            const quorvin_value* arguments, quorvin_result* r) {
  if (q->dead) return reportDead(q, r);
  Call call(q);
  bool direct = false;
  quorvin_status status;
  try {
    const Cell value = applyFromHost(function, count, arguments, direct);
    fillResult(q, r, QUORVIN_OK, r != nullptr ? newHandle(value) : nullptr);
    return QUORVIN_OK;
  } catch (const Error& e) {
    if (direct) nameDirectFrame(call.top(), e, function, count, arguments);
    status = fail(q, call.chain(), call.top(), e);
  } catch (const std::bad_alloc&) {
    status = fail(q, call.chain(), call.top(), Error{errOutOfMemory, std::nullopt});
  } catch (const std::exception& other) {
    status = fail(q, call.chain(), call.top(), Error{errOutOfMemory, std::string(other.what())});
  }
  fillResult(q, r, status, nullptr);
  return status;
}

quorvin_status quorvin_last_result(quorvin* q, quorvin_result* r) {
  fillResult(q, r, q->lastStatus, nullptr);
  return q->lastStatus;
}

const char* quorvin_error_details(quorvin* q) {
  return q->lastDetails.c_str();
}

void quorvin_interrupt(void) { interruptFlag.store(1, std::memory_order_relaxed); }

// ---------------------------------------------------------------------------
// Values

void quorvin_release(quorvin*, quorvin_value value) { releaseHandle(value); }

quorvin_value quorvin_copy(quorvin* q, quorvin_value value) {
  // A free handle taken needs no guard: nothing can fail.
  if (!q->dead && freeHandles != nullptr) return newHandle(cellOf(value));
  return valueOf(q, [value] { return cellOf(value); });
}

quorvin_value quorvin_nil(quorvin* q) {
  return valueOf(q, [] { return NIL; });
}

quorvin_value quorvin_true(quorvin* q) {
  return valueOf(q, [] { return symT; });
}

quorvin_value quorvin_integer(quorvin* q, std::int32_t number) {
  return valueOf(q, [number] { return makeInteger(number); });
}

quorvin_value quorvin_real(quorvin* q, double number) {
  return valueOf(q, [number] { return makeReal(number); });
}

quorvin_value quorvin_string(quorvin* q, const char* bytes, std::size_t length) {
  return valueOf(q, [bytes, length] {
    // Copied first: the bytes may not lie in the interpreter's areas.
    const std::string copy(bytes, length);
    return makeStringFrom(copy.data(), copy.size());
  });
}

quorvin_value quorvin_symbol(quorvin* q, const char* name, std::size_t length) {
  return valueOf(q, [name, length] {
    const std::string copy(name, length);
    return findOrIntern(copy.data(), copy.size());
  });
}

quorvin_value quorvin_cons(quorvin* q, quorvin_value carValue, quorvin_value cdrValue) {
  return valueOf(q, [carValue, cdrValue] { return makeCons(cellOf(carValue), cellOf(cdrValue)); });
}

quorvin_value quorvin_list(quorvin* q, std::size_t count, const quorvin_value* elements) {
  return valueOf(q, [count, elements] {
    Cell list = NIL;
    GcRoot listRoot(list);
    for (std::size_t i = count; i-- > 0;) list = makeCons(cellOf(elements[i]), list);
    return list;
  });
}

// The public kinds are the cells' type bytes.
constexpr bool sameKind(quorvin_type kind, CellType type) { return static_cast<int>(kind) == static_cast<int>(type); }
static_assert(sameKind(QUORVIN_PAIR, Cons) && sameKind(QUORVIN_SYMBOL, Symbol) && sameKind(QUORVIN_STRING, String) &&
              sameKind(QUORVIN_INTEGER, Integer) && sameKind(QUORVIN_REAL, Real) && sameKind(QUORVIN_SUBR, Subr) &&
              sameKind(QUORVIN_FSUBR, Fsubr) && sameKind(QUORVIN_FILE, File));

quorvin_type quorvin_type_of(quorvin*, quorvin_value value) {
  const Cell c = cellOf(value);
  if (c == NIL) return QUORVIN_NIL;
  return static_cast<quorvin_type>(typeByte(c));
}

int quorvin_to_integer(quorvin*, quorvin_value value, std::int32_t* out) {
  const Cell c = cellOf(value);
  if (!isInteger(c)) return 0;
  *out = integerValue(c);
  return 1;
}

int quorvin_to_real(quorvin*, quorvin_value value, double* out) {
  const Cell c = cellOf(value);
  if (!isNumber(c)) return 0;
  *out = isInteger(c) ? static_cast<double>(integerValue(c)) : realValue(c);
  return 1;
}

std::size_t quorvin_to_string(quorvin*, quorvin_value value, char* buffer, std::size_t size) {
  const Cell c = cellOf(value);
  const char* bytes;
  std::size_t length;
  if (isString(c)) {
    bytes = stringText(c);
    length = std::strlen(bytes);
  } else if (isSymbol(c)) {
    bytes = symbolName(c);
    length = symbolNameLength(c);
  } else {
    return static_cast<std::size_t>(-1);
  }
  if (size > 0) {
    const std::size_t n = std::min(length, size - 1);
    std::memcpy(buffer, bytes, n);
    buffer[n] = 0;
  }
  return length;
}

quorvin_value quorvin_car(quorvin* q, quorvin_value pair) {
  if (!isCons(cellOf(pair))) return nullptr;
  return valueOf(q, [pair] { return car(cellOf(pair)); });
}

quorvin_value quorvin_cdr(quorvin* q, quorvin_value pair) {
  if (!isCons(cellOf(pair))) return nullptr;
  return valueOf(q, [pair] { return cdr(cellOf(pair)); });
}

}  // extern "C"

namespace {
// The printer's output into the host's buffer. Once it is full the printer
// is stopped as the interrupt key stops it, at its next element, so that a
// circular list ends too.
struct PrintTarget {
  char* buffer;
  std::size_t size;
  std::size_t stored = 0;
  bool overflowed = false;
};

ssize_t writeToBuffer(void* cookie, const char* bytes, std::size_t n) {
  auto* t = static_cast<PrintTarget*>(cookie);
  const std::size_t room = t->size > 0 ? t->size - 1 - t->stored : 0;
  const std::size_t taken = std::min(room, n);
  if (taken != 0) std::memcpy(t->buffer + t->stored, bytes, taken);
  t->stored += taken;
  if (taken < n) {
    t->overflowed = true;
    interruptFlag.store(1, std::memory_order_relaxed);
  }
  return static_cast<ssize_t>(n);
}
}  // namespace

extern "C" {

std::size_t quorvin_print(quorvin* q, quorvin_value value, int plain, char* buffer, std::size_t size) {
  PrintTarget target{buffer, size};
  guarded(q, nullptr, nullptr, [&target, value, plain] {
    cookie_io_functions_t sink{};
    sink.write = writeToBuffer;
    std::FILE* out = fopencookie(&target, "w", sink);
    if (out == nullptr) throw std::bad_alloc();
    try {
      pcell(cellOf(value), out, plain != 0);
      std::fclose(out);
    } catch (const Error& e) {
      std::fclose(out);
      if (!(target.overflowed && e.code == errInterrupt)) throw;
    }
    if (target.overflowed) interruptFlag.store(0, std::memory_order_relaxed);
    return NIL;
  });
  if (size > 0) buffer[target.stored] = 0;
  return target.overflowed ? size : target.stored;
}

quorvin_value quorvin_get_value(quorvin* q, quorvin_value symbol) {
  return valueOf(q, [symbol] {
    const Cell s = cellOf(symbol);
    if (!isSymbol(s)) raiseError(errSymbolExpected);
    return symbolValue(s);
  });
}

quorvin_status quorvin_set_value(quorvin* q, quorvin_value symbol, quorvin_value value) {
  return lightly(q, [symbol, value] { setSymbolValue(cellOf(symbol), cellOf(value)); });
}

}  // extern "C"

namespace {
// Calls a Subr on arguments pushed as the slots of a frame of its own, as
// the evaluator would (the slots are roots while it runs).
Cell applyBuiltin(SubrFn subr, std::initializer_list<quorvin_value> arguments) {
  pushFrame(NIL);
  Cell* frame = currentFrame;
  for (quorvin_value a : arguments) pushSlot(cellOf(a));
  setFrameCount(frame, static_cast<unsigned>(arguments.size()));
  const Cell result = subr(static_cast<int>(arguments.size()), frameSlots(frame));
  popFrame();
  return result;
}
}  // namespace

extern "C" {

quorvin_value quorvin_get_property(quorvin* q, quorvin_value symbol, quorvin_value property) {
  return valueOf(q, [symbol, property] { return applyBuiltin(subrGet, {symbol, property}); });
}

quorvin_status quorvin_put_property(quorvin* q, quorvin_value symbol, quorvin_value property,
                                    quorvin_value value) {
  return lightly(q, [symbol, property, value] { applyBuiltin(subrPut, {symbol, property, value}); });
}

// ---------------------------------------------------------------------------
// Host functions

quorvin_status quorvin_register(quorvin* q, const char* name, int minimum, int maximum,
                                quorvin_function function, void* userdata) {
  if (q->dead) return reportDead(q, nullptr);
  const std::string symbolNameText = name != nullptr ? name : "";
  if (function == nullptr || minimum < 0 || minimum >= anyCount || (maximum != -1 && maximum < minimum) ||
      maximum > anyCount) {
    return recordFailure(q, errArgumentCount, errorMessage(errArgumentCount));
  }
  const auto least = static_cast<std::uint8_t>(minimum);
  const auto most = maximum == -1 ? anyCount : static_cast<std::uint8_t>(maximum);
  const NativeFunction counts{nullptr, nullptr, least, most, usualCountIn(least, most)};
  auto known = std::find_if(hostFunctions.begin(), hostFunctions.end(),
                            [&symbolNameText](const HostFunction& h) { return h.name == symbolNameText; });
  std::uint32_t native;
  if (known != hostFunctions.end()) {
    known->function = function;
    known->userdata = userdata;
    native = known->native;
    nativeFunctions[native] = NativeFunction{nativeFunctions[native].subr, nullptr, counts.minimumCount,
                                             counts.maximumCount, counts.usualCount};
  } else {
    if (hostFunctions.size() == hostFunctionCapacity || nativeFunctionCount + 1 >= nativeFunctionCapacity) {
      return recordFailure(q, errProgrammed, "Too many host functions");
    }
    const std::size_t slot = hostFunctions.size();
    native = addNativeFunction(NativeFunction{trampolines[slot], nullptr, counts.minimumCount,
                                              counts.maximumCount, counts.usualCount});
    hostFunctions.push_back(HostFunction{symbolNameText, function, userdata, native});
  }
  return lightly(q, [&symbolNameText, native] {
    Cell symbol = findOrIntern(symbolNameText.data(), symbolNameText.size());
    GcRoot symbolRoot(symbol);
    const Cell subr = makeSubr(native);
    setSymbolValue(symbol, subr);
  });
}

quorvin_status quorvin_raise(quorvin* q, int code, const char* text) {
  q->pending = Error{code, text != nullptr ? std::optional<std::string>(text) : std::nullopt};
  return code < 0 ? QUORVIN_FATAL : code == 0 ? QUORVIN_EXIT : QUORVIN_ERROR;
}

}  // extern "C"
