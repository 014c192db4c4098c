#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>

#include "top/top.h"

namespace {
// Starts the interpreter the way start-up does, minus the switches, the
// banner, the start-up files and the interpreter thread.
class InterpreterEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The tests run on the main thread: allow native recursion down to a
    // margin above the end of its stack.
    rlimit limit{};
    std::size_t usable = std::size_t{6} << 20;
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < (std::size_t{8} << 20)) {
      usable = limit.rlim_cur > (std::size_t{1} << 20) ? limit.rlim_cur - (std::size_t{1} << 19)
                                                        : limit.rlim_cur / 2;
    }
    nativeStackLimit = static_cast<const char*>(__builtin_frame_address(0)) - usable;

    fatalErrorsUnwind = true;  // the tests catch fatal errors themselves
    initFloatingPoint();
    startInterpreter(16384, 65536, 8192);
    initConsole();
  }
};

const ::testing::Environment* const interpreter =
    ::testing::AddGlobalTestEnvironment(new InterpreterEnvironment);
}  // namespace

Cell readFrom(const std::string& text) {
  // fmemopen refuses an empty buffer on some systems; a blank reads the same.
  std::string source = text.empty() ? std::string(" ") : text;
  std::FILE* f = fmemopen(source.data(), source.size(), "r");
  if (f == nullptr) {
    ADD_FAILURE() << "fmemopen failed";
    return NIL;
  }
  Stream stream;
  stream.file = f;
  try {
    const Cell c = readCell(stream);
    std::fclose(f);
    return c;
  } catch (...) {
    std::fclose(f);
    throw;
  }
}

std::string printed(Cell c, bool plain) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&buffer, &size);
  if (f == nullptr) {
    ADD_FAILURE() << "open_memstream failed";
    return {};
  }
  pcell(c, f, plain);
  std::fclose(f);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

Cell evalText(const std::string& text) { return evalForm(readFrom(text)); }

void unwindLispStack() {
  while (lispStackTop > lispStackBase) popFrame();
}
