// Quorvin's entry: the command line, the process's own settings and the
// interrupt handler, then the library's console (api/console.h), which runs
// the dialogue or a script. The interpreter runs on a thread of its own
// whose native stack is sized from the Lisp stack (the size it may grow to,
// when it grows), so that deep recursion always ends as "Out of stack
// space", never as a crash.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfenv>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include <quorvin.h>

#include "api/console.h"

namespace {
constexpr unsigned long long areaLimit = 1ull << 32;  // 32-bit references
// Exit statuses of our own, beside minus the fatal codes: a refused command
// line (a script that cannot be opened is the console's 66).
constexpr int usageStatus = 64;

// The sizes of the three areas, as the library takes them; the switches set
// them through these names.
quorvin_options options = [] {
  quorvin_options o;
  quorvin_options_init(&o);
  return o;
}();
std::size_t& cellHeapSize = options.heap_bytes;
std::size_t& lispStackSize = options.stack_bytes;
std::size_t& stringHeapSize = options.string_bytes;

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

// After a refused command line, standard error says where the usage is;
// for --script without a file, that the file is missing.
void hintAfterRefusal(bool scriptWithoutFile) {
  std::fflush(stdout);
  if (scriptWithoutFile) std::fputs("quorvin: --script needs the name of the file to run\n", stderr);
  std::fputs("quorvin: quorvin --help shows the switches and their sizes\n", stderr);
}

[[noreturn]] void refuse(const char* message, bool scriptWithoutFile = false) {
  std::fputs(message, stdout);
  hintAfterRefusal(scriptWithoutFile);
  std::exit(usageStatus);
}

void printUsage() {
  std::printf(
      "usage: quorvin [SWITCH ...] [FILE.lsp ...]\n"
      "       quorvin [SWITCH ...] --script FILE [ARG ...]\n"
      "       quorvin --help | --version\n"
      "\n"
      "  -hBYTES    the cell heap (two areas of this size): default 65536, at least 4096\n"
      "  -sBYTES    the Lisp stack: default 16384, at least 1024\n"
      "  -SBYTES    the string heap: default 8192, at least 1024\n"
      "  --grow     the three areas start at these sizes and grow when a program\n"
      "             needs more; the default with --script unless -h, -s or -S is given\n"
      "  --max-memory=SIZE\n"
      "             the most the growing areas take together, in bytes or with K, M\n"
      "             or G: default half the machine's memory\n"
      "  --script FILE [ARG ...]\n"
      "             run the program in FILE and end: no banner, no init.lsp, no prompts\n"
      "             or answers; errors go to standard error; *ARGS* holds the ARGs\n"
      "  --help     show this text\n"
      "  --version  show the version and the line editor built in\n"
      "\n"
      "Without --script, Quorvin loads init.lsp and the FILEs, then answers expressions\n"
      "at the prompt \"> \". A symbol beginning with EXIT ends the session, and so does\n"
      "the end of piped input; Ctrl-C stops a running evaluation.\n"
      "The manual: man quorvin (in the source tree: man -l quorvin.1).\n");
}

struct CommandLine {
  int firstFile = 1;             // the first source file name (dialogue)
  const char* script = nullptr;  // the program's file (script mode)
  int firstArgument = 0;         // the first of the script's arguments
  bool grow = false;             // --grow
  bool sizeGiven = false;        // -h, -s or -S
  unsigned long long memoryLimit = 0;  // --max-memory; 0: the default
};

// The size of --max-memory=SIZE: decimal digits, then nothing or one of
// K, M, G (or k, m, g) for 2^10, 2^20, 2^30 bytes. 0 when it is no size
// (or too large to be one).
unsigned long long readMemorySize(const char* p) {
  unsigned long long value = 0;
  const char* digits = p;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (value > ULLONG_MAX / 10 - 1) return 0;
    value = value * 10 + static_cast<unsigned>(*p - '0');
  }
  if (p == digits) return 0;
  unsigned shift = 0;
  switch (*p) {
    case '\0':
      break;
    case 'K': case 'k':
      shift = 10;
      break;
    case 'M': case 'm':
      shift = 20;
      break;
    case 'G': case 'g':
      shift = 30;
      break;
    default:
      return 0;
  }
  if (shift != 0 && p[1] != '\0') return 0;
  if (value > (ULLONG_MAX >> shift)) return 0;
  return value << shift;
}
constexpr const char* memoryLimitRefusal = "Memory limit too small or error in --max-memory switch";

// Whether the areas grow: asked for, or a script with no size switch.
// A limit given must leave room for the areas' starting sizes.
void settleAreaGrowth(const CommandLine& line) {
  const unsigned long long starting = 2ull * cellHeapSize + stringHeapSize + lispStackSize;
  if (line.memoryLimit != 0 && line.memoryLimit < starting) refuse(memoryLimitRefusal);
  options.grow = line.grow || (line.script != nullptr && !line.sizeGiven) ? 1 : 0;
  setConsoleMemoryLimit(static_cast<std::size_t>(line.memoryLimit));
}

// Switches come first; the first argument that does not begin with a
// hyphen starts the file names. --help and --version answer and end.
CommandLine parseCommandLine(int argc, char** argv) {
  const Switch switches[] = {
      {'h', &cellHeapSize, 4096, "Heap to small or error in -h switch"},
      {'s', &lispStackSize, 1024, "Stack to small or error in -s switch"},
      {'S', &stringHeapSize, 1024, "String heap to small or error in -S switch"},
  };
  CommandLine line;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (argv[i][1] == '-') {
      const char* option = argv[i] + 2;
      if (std::strcmp(option, "help") == 0) {
        printUsage();
        std::exit(0);
      }
      if (std::strcmp(option, "version") == 0) {
        std::printf("Quorvin V%d.%d (line editor: %s)\n", QUORVIN_VERSION_MAJOR, QUORVIN_VERSION_MINOR,
                    consoleLineEditorName());
        std::exit(0);
      }
      if (std::strcmp(option, "grow") == 0) {
        line.grow = true;
        continue;
      }
      if (std::strncmp(option, "max-memory=", 11) == 0) {
        line.memoryLimit = readMemorySize(option + 11);
        if (line.memoryLimit == 0) refuse(memoryLimitRefusal);
        continue;
      }
      if (std::strcmp(option, "script") == 0 && i + 1 < argc) {
        line.script = argv[i + 1];
        line.firstArgument = i + 2;
        return line;
      }
      refuse("Unknown command line switch", std::strcmp(option, "script") == 0);
    }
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
    line.sizeGiven = true;
  }
  line.firstFile = i;
  return line;
}

// A descriptor among 0, 1 and 2 that the caller left closed would be taken
// by the first file opened, which would then receive the dialogue or be
// read as the console. /dev/null takes its place: reads meet the end of
// input, and writes fail, so that lost output is reported.
void fillClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

void consoleInterrupt(int) { quorvin_interrupt(); }

// The interrupt key stops the running evaluation from the moment the
// console calls this, once start-up is done.
void installInterruptKey() {
  struct sigaction action {};
  action.sa_handler = consoleInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

// A signal that ends the process by default would leave the terminal in
// the line editor's mode: the terminal's settings are put back first.
void restoreTerminalAndEnd(int sig) {
  restoreConsoleTerminal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// The line editor has the terminal: the signals that end the process and
// that the caller left at their default put it back first, and an entry
// still open when the process ends (EXIT with more text after it on its
// line) goes into the history too.
void guardTerminal() {
  for (const int sig : {SIGHUP, SIGTERM, SIGQUIT}) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = restoreTerminalAndEnd;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
  std::atexit(endConsoleHistoryEntry);
}

// The terminal has gone away: what is still written goes nowhere, as it
// would have, and a write that fails there is no lost output.
bool leaveGoneTerminal() {
  const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nowhere < 0) return false;
  ::dup2(nowhere, 1);
  ::close(nowhere);
  return true;
}

constexpr ConsoleProcess processSettings{installInterruptKey, guardTerminal, leaveGoneTerminal};

// Every C++ allocation that fails ends as the fatal error -7, reported
// where it happens.
void nativeMemoryExhausted() {
  std::set_new_handler(nullptr);  // the report itself must not come back here
  reportConsoleOutOfMemory();
}

// Round to nearest, no exception trapping, every flag clear.
void setDefaultFloatingPoint() {
  std::fesetenv(FE_DFL_ENV);
  std::feclearexcept(FE_ALL_EXCEPT);
}

struct StartUp {
  CommandLine line;
  int argc;
  char** argv;
  const char* stackLow;
};

void* runInterpreter(void* arg) {
  auto* start = static_cast<StartUp*>(arg);
  if (start->line.script != nullptr) {
    runConsoleScript(options, processSettings, start->stackLow, start->line.script,
                     start->argc - start->line.firstArgument, start->argv + start->line.firstArgument);
  }
  runConsoleDialogue(options, processSettings, start->stackLow, start->argc - start->line.firstFile,
                     start->argv + start->line.firstFile);
}

// The native stack's alignment; its size is a whole number of these, as
// aligned_alloc requires.
constexpr std::size_t nativeStackAlignment = std::size_t{1} << 16;

std::size_t nativeStackSize(std::size_t lispStackBytes) {
  constexpr std::size_t minimum = std::size_t{64} << 20;
  constexpr std::size_t maximum = std::size_t{1} << 30;
  static_assert(minimum % nativeStackAlignment == 0 && maximum % nativeStackAlignment == 0);
  const std::size_t wanted = lispStackBytes * 64;
  if (wanted <= minimum) return minimum;
  if (wanted >= maximum) return maximum;
  return (wanted + nativeStackAlignment - 1) / nativeStackAlignment * nativeStackAlignment;
}

// The interpreter's thread could not be given its stack: the fatal error
// -2, reported where start-up would have met it, after the banner.
[[noreturn]] void failedStack(const StartUp& start) { reportConsoleStartFailure(start.line.script); }
}  // namespace

int main(int argc, char** argv) {
  fillClosedStandardDescriptors();
  std::set_new_handler(nativeMemoryExhausted);
  setDefaultFloatingPoint();
  StartUp start{parseCommandLine(argc, argv), argc, argv, nullptr};
  settleAreaGrowth(start.line);

  // Sized for the Lisp stack's ceiling when the stack grows. Where that
  // much cannot be had, less down to the size for its starting size will
  // do: the native guard then ends deep recursion first, as the same error.
  std::size_t stackSize = nativeStackSize(consoleLispStackCeiling(options));
  const std::size_t leastStackSize = nativeStackSize(lispStackSize);
  void* stack = std::aligned_alloc(nativeStackAlignment, stackSize);
  while (stack == nullptr && stackSize > leastStackSize) {
    stackSize = std::max(leastStackSize, stackSize / 2 / nativeStackAlignment * nativeStackAlignment);
    stack = std::aligned_alloc(nativeStackAlignment, stackSize);
  }
  if (stack == nullptr) failedStack(start);
  start.stackLow = static_cast<const char*>(stack);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, stack, stackSize);
  pthread_t interpreter;
  if (pthread_create(&interpreter, &attributes, runInterpreter, &start) != 0) failedStack(start);
  pthread_join(interpreter, nullptr);
  return 0;
}
