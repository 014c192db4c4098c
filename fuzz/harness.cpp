#include "harness.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "eval/compile.h"
#include "eval/step_budget.h"
#include "top/top.h"
#include "io/sandbox.h"

namespace {
std::string scratchDirectory;

// Output: counted, then dropped. Past the limit of the input, every write
// presses the interrupt key, which stops the printer at its next element.
std::atomic<std::size_t> outputWritten{0};
std::size_t outputAllowed = 0;

ssize_t countingWrite(void*, const char*, std::size_t size) {
  const std::size_t total = outputWritten.fetch_add(size) + size;
  if (total > outputAllowed) interruptFlag = 1;
  return static_cast<ssize_t>(size);
}

// The watchdog: a thread that, once an input has run past its deadline,
// keeps pressing the interrupt key and spends the step budget. Every native
// loop that honours the key then ends; one that does not shows up as a
// libFuzzer timeout.
std::atomic<bool> inputRunning{false};
std::atomic<std::int64_t> deadlineNs{0};

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void watch() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (inputRunning.load() && nowNs() > deadlineNs.load()) {
      interruptFlag = 1;
      evaluationStepsLeft.store(0);
    }
  }
}

void emptyScratchDirectory() {
  DIR* dir = opendir(scratchDirectory.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    unlinkat(dirfd(dir), entry->d_name, 0);
  }
  closedir(dir);
}

void removeScratchDirectory() {
  emptyScratchDirectory();
  rmdir(scratchDirectory.c_str());
}

// Room on the fuzzer's own thread for native recursion: the limit lies
// this far below the frame that starts an input.
std::size_t usableNativeStack() {
  rlimit limit{};
  std::size_t total = std::size_t{8} << 20;
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    total = std::min<std::size_t>(total, limit.rlim_cur);
  }
  return total > (std::size_t{3} << 20) ? total - (std::size_t{2} << 20) : total / 3;
}
}  // namespace

void prepareFuzzProcess() {
  fatalErrorsUnwind = true;
  initFloatingPoint();

  // Standard input: an empty source.
  const int devNull = open("/dev/null", O_RDONLY);
  if (devNull >= 0) {
    dup2(devNull, 0);
    close(devNull);
  }
  // Standard output: counted and dropped. libFuzzer reports on stderr.
  cookie_io_functions_t sink{};
  sink.write = countingWrite;
  std::FILE* out = fopencookie(nullptr, "w", sink);
  if (out != nullptr) {
    stdout = out;
    consoleOutput = out;
  }

  // Files written by an input stay small; a write past the limit fails.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit fileSize{rlim_t{16} << 20, rlim_t{16} << 20};
  setrlimit(RLIMIT_FSIZE, &fileSize);

  // One scratch directory per process, named by its id, under a common
  // parent. A fuzzing job that is killed leaves its directory behind; the
  // next process to start removes those whose process has gone.
  const char* tmp = std::getenv("TMPDIR");
  const std::string parent = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/quorvin-fuzz";
  mkdir(parent.c_str(), 0700);
  if (DIR* dir = opendir(parent.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const long pid = std::strtol(entry->d_name, nullptr, 10);
      if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
      scratchDirectory = parent + "/" + entry->d_name;
      removeScratchDirectory();
    }
    closedir(dir);
  }
  scratchDirectory = parent + "/" + std::to_string(getpid());
  if (mkdir(scratchDirectory.c_str(), 0700) != 0 && errno != EEXIST) {
    std::perror("mkdir");
    std::abort();
  }
  sandboxDirectory = scratchDirectory;
  std::atexit(removeScratchDirectory);

  std::thread(watch).detach();
}

void startInterpreter(const AreaSizes& sizes, long steps, std::size_t outputLimit, double seconds) {
  emptyScratchDirectory();
  std::fill(std::begin(oblistBuckets), std::end(oblistBuckets), NIL);
  gcRootChain = nullptr;
  loopExit = false;
  backtraceCount = 0;
  collectionCount = 0;
  std::strcpy(integerFormat, "%1ld");
  std::strcpy(floatFormat, "%#1.8lg");
  // A fixed seed, so that an input behaves the same on every run.
  randomState = RandomState{};
  randomState.current = 1;
  for (std::int32_t& entry : randomState.table) entry = randomState.current = randomStep(randomState.current);
  randomState.lastOutput = randomState.table[0];

  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  nativeStackLimit = here - usableNativeStack();

  // Start-up makes its symbols without a collection (the string heap does
  // not exist yet); the stress mode comes on once they are bound.
  gcStressActive = false;
  lispStackSize = sizes.stack;
  startInterpreter(sizes.stack, sizes.heap, sizes.strings);
  initConsole();

  std::fflush(stdout);
  outputWritten.store(0);
  outputAllowed = outputLimit;
  evaluationStepsLeft.store(steps);
  interruptFlag = 0;
  deadlineNs.store(nowNs() + static_cast<std::int64_t>(seconds * 1e9));
  inputRunning.store(true);
}

void stopInterpreter() {
  inputRunning.store(false);
  std::fflush(stdout);
  interruptFlag = 0;
  closeAllFiles();
  gcRootChain = nullptr;
  releaseHeap();
  releaseLispStack();
  releaseStringHeap();
}

InputStream::InputStream(const std::uint8_t* data, std::size_t size)
    : bytes(reinterpret_cast<const char*>(data), size) {
  // fmemopen refuses an empty buffer; an empty input reads as end of input.
  if (!bytes.empty()) file = fmemopen(bytes.data(), bytes.size(), "r");
  stream.file = file;
}

InputStream::~InputStream() {
  if (file != nullptr) std::fclose(file);
}

DialogueCapture::DialogueCapture(std::string& into, std::size_t most) : text(into), limit(most), saved(stdout) {
  cookie_io_functions_t sink{};
  sink.write = write;
  capture = fopencookie(this, "w", sink);
  if (capture == nullptr) std::abort();
  stdout = capture;
}

DialogueCapture::~DialogueCapture() {
  std::fflush(capture);
  stdout = saved;
  std::fclose(capture);
}

ssize_t DialogueCapture::write(void* cookie, const char* data, std::size_t size) {
  auto* self = static_cast<DialogueCapture*>(cookie);
  self->text.append(data, size);
  if (self->text.size() > self->limit) interruptFlag = 1;
  return static_cast<ssize_t>(size);
}

namespace {
bool isExitSymbol(Cell c) {
  return isSymbol(c) && symbolNameLength(c) >= 4 && std::memcmp(symbolName(c), "EXIT", 4) == 0;
}
}  // namespace

std::string evaluateAtTopLevel(InputStream& input, const TopLevelHooks& hooks) {
  for (;;) {
    try {
      interruptsSincePrompt = 0;
      std::fputs("> ", stdout);
      const Cell expression = readCell(input.stream);
      if (expression == symEof && input.stream.eof) return "end of input";
      if (isExitSymbol(expression)) return "EXIT";
      gcRootChain = nullptr;
      const Cell value = evalTopLevelForm(expression);
      std::fputs("= ", stdout);
      pcell(value, stdout, false);
      std::fputs("\n", stdout);
      if (hooks.afterEach != nullptr) hooks.afterEach();
      if (lispStackTop != lispStackBase) targetInvariantFailed("frames left on the Lisp stack", "");
      if (gcRootChain != nullptr) targetInvariantFailed("GcRoots left on the chain", "");
    } catch (const Error& e) {
      if (e.code <= 0) return "fatal error " + std::to_string(e.code);
      if (hooks.beforeReport != nullptr) hooks.beforeReport(e.code);
      reportError(e.code, e.message);
      if (hooks.afterEach != nullptr) hooks.afterEach();
      if (lispStackTop != lispStackBase) targetInvariantFailed("the report left frames", "");
      if (gcRootChain != nullptr) targetInvariantFailed("the report left GcRoots", "");
    } catch (const EvaluationBudgetSpent&) {
      return "step budget spent";
    }
  }
}

std::string printedText(Cell c, bool plain) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&buffer, &size);
  if (f == nullptr) std::abort();
  try {
    pcell(c, f, plain);
  } catch (...) {
    std::fclose(f);
    std::free(buffer);
    throw;
  }
  std::fclose(f);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

void targetInvariantFailed(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz target invariant failed: %s\n%s\n", what, detail.c_str());
  std::abort();
}
