// Errors: the table of messages, raising, the fatal report and the end of
// the process.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"

bool fatalErrorsUnwind = false;
void (*flushOutputHook)() = nullptr;
void (*fatalReportHook)(std::int32_t code, const std::string& text) = nullptr;

namespace {
struct ErrorEntry {
  std::int32_t code;
  const char* text;
};

constexpr ErrorEntry errorTable[] = {
#define QUORVIN_ERROR_ENTRY(name, code, text) {(code), (text)},
    QUORVIN_ERRORS(QUORVIN_ERROR_ENTRY)
#undef QUORVIN_ERROR_ENTRY
};

int firstOutputFailure = 0;  // errno of the first failed write to standard output
bool outputFailureNoted = false;

void flushOutput() {
  if (flushOutputHook != nullptr) flushOutputHook();
  flushStandardOutput();
}

[[noreturn]] void endProcess(int status) {
  releaseHeap();
  releaseLispStack();
  releaseStringHeap();
  std::exit(status);
}
}  // namespace

void raiseError(Error&& error) {
  if (error.code < 0 && !fatalErrorsUnwind) reportFatalError(error.code, error.message);
  throw std::move(error);
}

void raiseError(std::int32_t code) { raiseError(Error{code, std::nullopt}); }

void raiseError(std::int32_t code, std::string message) { raiseError(Error{code, std::move(message)}); }

std::string errorMessage(std::int32_t code) {
  for (const ErrorEntry& e : errorTable) {
    if (e.code == code) return e.text == nullptr ? std::string() : std::string(e.text);
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "Error number %d", static_cast<int>(code));
  return buffer;
}

void reportFatalError(std::int32_t code, const std::optional<std::string>& message) {
  // The text is not copied: it may be as large as the string heap.
  const std::string fallback = message ? std::string() : errorMessage(code);
  const std::string& text = message ? *message : fallback;
  flushOutput();
  if (fatalReportHook != nullptr) {
    fatalReportHook(code, text);
  } else {
    std::fputs("\nFatal: ", stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputs("\n", stdout);
  }
  flushOutput();
  // The status says what the code says: minus the code, at most 255.
  const std::int64_t status = -static_cast<std::int64_t>(code);
  endProcess(status > 255 ? 255 : static_cast<int>(status));
}

void flushStandardOutput() {
  errno = 0;
  if (std::fflush(stdout) != 0 && firstOutputFailure == 0) firstOutputFailure = errno != 0 ? errno : EIO;
}

void noteStandardOutputFailure(int error) {
  if (firstOutputFailure == 0) firstOutputFailure = error != 0 ? error : EIO;
  outputFailureNoted = true;
}

bool standardOutputFailureNoted() { return outputFailureNoted; }

void exitInterpreter(int status) {
  flushOutput();
  if (std::ferror(stdout) != 0 || outputFailureNoted) {
    // Output was lost on the way: the program did not do what it was asked.
    std::fprintf(stderr, "quorvin: write error on standard output: %s\n",
                 std::strerror(firstOutputFailure != 0 ? firstOutputFailure : EIO));
    status = lostOutputStatus;
  }
  endProcess(status);
}

#ifdef QUORVIN_CHECKING
void checkFailed(const char* condition, const char* file, int line) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}
#endif
