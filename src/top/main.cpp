// Quorvin's entry: switches, banner, the memory areas, the start-up files,
// the interrupt handler and the top level. The interpreter runs on a thread
// of its own whose native stack is sized from the Lisp stack, so that deep
// recursion always ends as "Out of stack space", never as a crash.
#include <pthread.h>
#include <signal.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "top/top.h"

namespace {
constexpr int usageStatus = 64;  // a refused command line is a usage error
constexpr unsigned long long areaLimit = 1ull << 32;  // 32-bit references

struct Switch {
  char letter;
  std::size_t* setting;
  std::size_t minimum;
  const char* refusal;
};

// Reads a number as atol does, but saturating instead of overflowing.
long long readSwitchNumber(const char* p) {
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const int digit = *p - '0';
    value = value > (LLONG_MAX - digit) / 10 ? LLONG_MAX : value * 10 + digit;
  }
  return negative ? -value : value;
}

[[noreturn]] void refuse(const char* message) {
  std::fputs(message, stdout);
  std::fflush(stdout);
  std::exit(usageStatus);
}

// Returns the index of the first source file name.
int parseSwitches(int argc, char** argv) {
  const Switch switches[] = {
      {'h', &cellHeapSize, 4096, "Heap to small or error in -h switch"},
      {'s', &lispStackSize, 1024, "Stack to small or error in -s switch"},
      {'S', &stringHeapSize, 1024, "String heap to small or error in -S switch"},
  };
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const Switch* match = nullptr;
    for (const Switch& s : switches) {
      if (argv[i][1] == s.letter) match = &s;
    }
    if (argv[i][1] == '\0' || match == nullptr) refuse("Unknown command line switch");
    const long long value = readSwitchNumber(argv[i] + 2);
    if (value < static_cast<long long>(match->minimum) ||
        static_cast<unsigned long long>(value) >= areaLimit) {
      refuse(match->refusal);
    }
    *match->setting = static_cast<std::size_t>(value);
  }
  return i;
}

void consoleInterrupt(int) { interruptFlag = 1; }

void installInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = consoleInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

struct StartUp {
  int firstFile;
  int argc;
  char** argv;
  const char* stackLow;
};

void* runInterpreter(void* arg) {
  auto* start = static_cast<StartUp*>(arg);
  // Leave room below the limit for unwinding and for the error report.
  nativeStackLimit = start->stackLow + (1u << 20);
  std::fputs(";;\n;; Quorvin Version: V1.4 \n;;\n;; A small Lisp interpreter with dynamic scope\n;;\n\n",
             stdout);
  startInterpreter(lispStackSize, cellHeapSize, stringHeapSize);
  initConsole();
  loadFile("init.lsp");
  for (int i = start->firstFile; i < start->argc; ++i) loadFile(start->argv[i]);
  installInterruptHandler();
  topLevel();
}

std::size_t nativeStackSize() {
  constexpr std::size_t minimum = std::size_t{64} << 20;
  constexpr std::size_t maximum = std::size_t{1} << 30;
  const std::size_t wanted = lispStackSize * 64;
  return wanted < minimum ? minimum : wanted > maximum ? maximum : wanted;
}
}  // namespace

int main(int argc, char** argv) {
  initFloatingPoint();
  StartUp start{parseSwitches(argc, argv), argc, argv, nullptr};

  const std::size_t stackSize = nativeStackSize();
  void* stack = std::aligned_alloc(1u << 16, stackSize);
  if (stack == nullptr) {
    std::fputs("\nFatal: Out of stack space\n", stdout);
    return 4;
  }
  start.stackLow = static_cast<const char*>(stack);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, stack, stackSize);
  pthread_t interpreter;
  if (pthread_create(&interpreter, &attributes, runInterpreter, &start) != 0) {
    std::fputs("\nFatal: Out of stack space\n", stdout);
    return 4;
  }
  pthread_join(interpreter, nullptr);
  return 0;
}
