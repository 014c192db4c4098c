// The console's line editor: when standard input and standard output are
// both terminals and Quorvin was built with a line-editing library (GNU
// readline or libedit, through the same readline interface), console lines
// are read through it. The user can move in the line and edit it, recall
// earlier lines (also those of earlier sessions, kept in ~/.quorvin_history)
// and complete symbol names from the oblist with Tab.
//
// The console (stream.cpp) asks for bytes as it would read them from file
// descriptor 0; a line read here is delivered with its line feed, in pieces
// when it is longer than the console's buffer. Nothing here changes what the
// interpreter writes: the prompt is the one the top level handed over.
//
// The interrupt key only sets interruptFlag (the handler in main.cpp, which
// the main thread runs, not this one). So the editor never blocks in a read:
// it waits with poll for at most a tenth of a second at a time and looks at
// the flag in between. When the flag is set, the typed line is dropped, "^C"
// is shown after it, and the caller decides what comes next.
//
// The library's own signal handling is turned off: its handlers would run on
// the main thread, beside this one. Instead the terminal's settings from
// before the first line are put back by a handler of our own if a signal
// ends the process while the editor has the terminal.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "io/io.h"

#if defined(QUORVIN_READLINE)
#include <readline/history.h>
#include <readline/readline.h>
#elif defined(QUORVIN_LIBEDIT)
#include <editline/readline.h>
#endif

#if defined(QUORVIN_READLINE) || defined(QUORVIN_LIBEDIT)
#define QUORVIN_LINE_EDITOR 1
#endif

const char* lineEditorName() {
#if defined(QUORVIN_READLINE)
  return "GNU readline";
#elif defined(QUORVIN_LIBEDIT)
  return "libedit";
#else
  return "none";
#endif
}

#if !defined(QUORVIN_LINE_EDITOR)

// Built without a line-editing library: the console always reads file
// descriptor 0 directly.
bool startLineEditor() { return false; }
EditedRead readEditedInput(unsigned char*, std::size_t, std::size_t& count, const char*, bool) {
  count = 0;
  return EditedRead::EndOfInput;
}
void discardEditedInput() {}

#else

namespace {
constexpr int historyLimit = 1000;  // lines kept in the session and the file
constexpr int waitSlice = 100;      // milliseconds between looks at interruptFlag
const char historyFileName[] = ".quorvin_history";

bool active = false;

// The line being delivered, with its line feed, and how much of it is gone.
std::string deliveredLine;
std::size_t deliveredNext = 0;

// Set by the library's line handler.
bool lineDone = false;
char* lineText = nullptr;  // null at the end of input

std::string historyPath;
std::string lastRecorded;

struct termios terminalBefore;
bool terminalSaved = false;
unsigned short lastColumns = 0;
unsigned short lastRows = 0;

// Characters that end the word that Tab completes: what ends a token for
// the reader, and the quote prefix.
char wordBreaks[] = " \t\n\r\f\v\"'();";

// ---------------------------------------------------------------------------
// Completion of symbol names. The library calls the generator while the
// interpreter waits for input, so it only reads the oblist: it allocates no
// cell, and no collection can move a symbol between two calls.

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
char upper(char c) { return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// A name worth offering reads back as the same symbol when typed as it is:
// no byte the reader treats as a delimiter or an escape, no lower-case
// letter (the reader upper-cases), no quote or read-macro prefix in front.
bool typeableName(const char* name, std::size_t length) {
  if (length == 0 || name[0] == '\'' || name[0] == '#') return false;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = name[i];
    if ((c >= 9 && c <= 13) || c == ' ' || c == '(' || c == ')' || c == ';' || c == '"' ||
        c == '\\' || isLower(c)) {
      return false;
    }
  }
  return true;
}

struct CompletionWalk {
  unsigned bucket = 0;
  Cell symbol = NIL;
  bool lowerCase = false;  // the user types in lower case: answer in kind
};
CompletionWalk walk;

char* nextSymbolName(const char* text, int state) {
  const std::size_t textLength = std::strlen(text);
  if (state == 0) {
    walk = CompletionWalk{};
    walk.symbol = oblistBuckets[0];
    bool anyUpper = false, anyLower = false;
    for (std::size_t i = 0; i < textLength; ++i) {
      anyUpper = anyUpper || isUpper(text[i]);
      anyLower = anyLower || isLower(text[i]);
    }
    walk.lowerCase = anyLower && !anyUpper;
  }
  for (;;) {
    while (walk.symbol == NIL) {
      if (++walk.bucket >= oblistSize) return nullptr;
      walk.symbol = oblistBuckets[walk.bucket];
    }
    const Cell s = walk.symbol;
    walk.symbol = symbolNext(s);
    const std::size_t length = symbolNameLength(s);
    const char* name = symbolName(s);
    if (length < textLength || !typeableName(name, length)) continue;
    bool matches = true;
    for (std::size_t i = 0; i < textLength && matches; ++i) matches = upper(text[i]) == name[i];
    if (!matches) continue;
    // The library frees what it is given with free().
    char* answer = static_cast<char*>(std::malloc(length + 1));
    if (answer == nullptr) return nullptr;
    for (std::size_t i = 0; i < length; ++i) answer[i] = walk.lowerCase ? lower(name[i]) : name[i];
    answer[length] = '\0';
    return answer;
  }
}

char** completeSymbol(const char* text, int, int) {
  rl_attempted_completion_over = 1;  // symbols only, never file names
  return rl_completion_matches(text, nextSymbolName);
}

// ---------------------------------------------------------------------------
// History: lines typed at the top level's prompt, kept in the session and
// appended to the history file at once, so that a session that ends in any
// way leaves its lines behind. The file is created readable by its owner
// alone.

std::string findHistoryPath() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    const passwd* user = getpwuid(getuid());
    home = user != nullptr ? user->pw_dir : nullptr;
  }
  if (home == nullptr || *home == '\0') return {};
  std::string path = home;
  if (path.back() != '/') path += '/';
  return path + historyFileName;
}

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Replaces the history file by its last lines, through a new file that is
// renamed over it, so that a failure leaves the old file whole.
void shortenHistoryFile(const std::vector<std::string>& lines, std::size_t first) {
  std::string temporary = historyPath + ".XXXXXX";
  const int fd = mkstemp(temporary.data());  // mode 0600
  if (fd < 0) return;
  std::string text;
  for (std::size_t i = first; i < lines.size(); ++i) text += lines[i] + '\n';
  const bool written = writeAll(fd, text);
  if (::close(fd) != 0 || !written || std::rename(temporary.c_str(), historyPath.c_str()) != 0) {
    ::unlink(temporary.c_str());
  }
}

void loadHistory() {
  historyPath = findHistoryPath();
  if (historyPath.empty()) return;
  std::ifstream in(historyPath);
  if (!in) return;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  const std::size_t first = lines.size() > historyLimit ? lines.size() - historyLimit : 0;
  for (std::size_t i = first; i < lines.size(); ++i) add_history(lines[i].c_str());
  if (!lines.empty()) lastRecorded = lines.back();
  // Appending lets the file grow; it is cut back now and then, not at
  // every line.
  if (lines.size() > 2 * static_cast<std::size_t>(historyLimit)) shortenHistoryFile(lines, first);
}

void recordLine(const char* line) {
  bool blank = true;
  for (const char* p = line; *p != '\0' && blank; ++p) {
    blank = std::isspace(static_cast<unsigned char>(*p)) != 0;
  }
  if (blank || lastRecorded == line) return;
  lastRecorded = line;
  add_history(line);
  // A line holding a line end (pasted text) would come back as several.
  if (historyPath.empty() || std::strpbrk(line, "\n\r") != nullptr) return;
  const int fd = ::open(historyPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  writeAll(fd, std::string(line) + '\n');
  ::close(fd);
}

// ---------------------------------------------------------------------------
// The terminal

void restoreTerminalAndEnd(int sig) {
  if (terminalSaved) tcsetattr(0, TCSANOW, &terminalBefore);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Signals that end the process by default would leave the terminal in the
// editor's mode; they put the terminal's settings back first.
void guardTerminal() {
  terminalSaved = tcgetattr(0, &terminalBefore) == 0;
  for (const int sig : {SIGHUP, SIGTERM, SIGQUIT}) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = restoreTerminalAndEnd;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

// The library's own resize handler is off; the size is checked while
// waiting instead.
void followTerminalSize() {
  winsize size{};
  if (ioctl(1, TIOCGWINSZ, &size) != 0) return;
  if (size.ws_col == lastColumns && size.ws_row == lastRows) return;
  const bool known = lastColumns != 0;
  lastColumns = size.ws_col;
  lastRows = size.ws_row;
  if (known) rl_resize_terminal();
}

// Every byte typed goes to the reader as it was typed. The library sets the
// process's character type from the environment (LC_ALL, LC_CTYPE, LANG)
// when it starts and again whenever a line begins; in a multibyte locale it
// then reads characters, and drops or doubles bytes that do not form one.
// The interpreter works on bytes, in the "C" locale it starts in: that is
// put back at once, so the library reads single bytes. What the library
// chose for the screen from the user's locale stays.
void useByteLocale() {
#if defined(QUORVIN_READLINE)
  std::setlocale(LC_CTYPE, "C");
#endif
}

// Bytes with the eighth bit set are text, never a Meta key, whatever the
// locale or the user's settings say.
void readEightBitBytes() {
#if defined(QUORVIN_READLINE)
  rl_variable_bind("input-meta", "on");
  rl_variable_bind("convert-meta", "off");
#endif
}

// ---------------------------------------------------------------------------
// Reading one line

void lineHandler(char* line) {
  // Removing the handler keeps the library from starting the next line
  // with the prompt at once.
  rl_callback_handler_remove();
  lineDone = true;
  lineText = line;
}

// Drops the line being typed: the cursor goes to its end, "^C" follows, and
// the terminal gets its own settings back.
void cancelLine() {
#if defined(QUORVIN_READLINE)
  rl_free_line_state();
  rl_callback_sigcleanup();
  rl_point = rl_end;
  rl_redisplay();
#endif
  // Shown before the terminal is handed back: the library may return the
  // cursor to the start of the line as it does so.
  std::fputs("^C", stdout);
  std::fflush(stdout);
  rl_callback_handler_remove();
  std::fflush(stdout);
}

// True when the terminal has gone away (hung up): nothing more can be read.
bool terminalGone() {
  pollfd input{0, POLLIN, 0};
  return ::poll(&input, 1, 0) < 0 || (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

EditedRead editLine(const char* prompt, std::string& line) {
  std::fflush(stdout);
  lineDone = false;
  lineText = nullptr;
  using_history();
#if defined(QUORVIN_READLINE) && RL_READLINE_VERSION >= 0x0802
  // The library remembers the end-of-file key of an earlier line, and would
  // end every later line with one more line feed.
  rl_eof_found = 0;
#endif
  rl_callback_handler_install(prompt, lineHandler);
  useByteLocale();
  for (;;) {
    if (interruptFlag != 0) {
      cancelLine();
      return EditedRead::Interrupted;
    }
    followTerminalSize();
    pollfd input{0, POLLIN, 0};
    const int ready = ::poll(&input, 1, waitSlice);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (ready > 0 && (input.revents & POLLIN) == 0)) {
      rl_callback_handler_remove();
      return EditedRead::Closed;
    }
    if (ready == 0) continue;
    rl_callback_read_char();
    if (lineDone) break;
    // libedit meets the end of a hung-up terminal without calling the
    // handler; the terminal says it has gone.
    if (terminalGone()) {
      rl_callback_handler_remove();
      return EditedRead::Closed;
    }
  }
  std::fflush(stdout);
  if (lineText == nullptr) return terminalGone() ? EditedRead::Closed : EditedRead::EndOfInput;
  line = lineText;
  std::free(lineText);
  lineText = nullptr;
  return EditedRead::Bytes;
}
}  // namespace

bool startLineEditor() {
  if (active) return true;
  if (::isatty(0) != 1 || ::isatty(1) != 1) return false;
  rl_readline_name = "Quorvin";
  rl_instream = stdin;
  rl_outstream = stdout;
  rl_catch_signals = 0;
  rl_catch_sigwinch = 0;
#if defined(QUORVIN_READLINE)
  rl_change_environment = 0;
#endif
  rl_completer_word_break_characters = wordBreaks;
  rl_attempted_completion_function = completeSymbol;
  rl_completion_entry_function = nextSymbolName;
  guardTerminal();
  rl_initialize();
  useByteLocale();
  readEightBitBytes();
  using_history();
  stifle_history(historyLimit);
  loadHistory();
  active = true;
  return true;
}

EditedRead readEditedInput(unsigned char* buffer, std::size_t size, std::size_t& count,
                           const char* prompt, bool record) {
  count = 0;
  if (deliveredNext == deliveredLine.size()) {
    deliveredLine.clear();
    deliveredNext = 0;
    std::string line;
    const EditedRead result = editLine(prompt, line);
    if (result != EditedRead::Bytes) return result;
    if (record) recordLine(line.c_str());
    deliveredLine = std::move(line);
    deliveredLine += '\n';
  }
  count = deliveredLine.size() - deliveredNext;
  if (count > size) count = size;
  std::memcpy(buffer, deliveredLine.data() + deliveredNext, count);
  deliveredNext += count;
  return EditedRead::Bytes;
}

void discardEditedInput() {
  deliveredLine.clear();
  deliveredNext = 0;
}

#endif
