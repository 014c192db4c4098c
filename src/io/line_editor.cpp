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
// before the first line are put back by the executable's handlers (through
// lineEditorProcessHook) if a signal ends the process while the editor has
// the terminal.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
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

void (*lineEditorProcessHook)() = nullptr;

#if !defined(QUORVIN_LINE_EDITOR)

// Built without a line-editing library: the console always reads file
// descriptor 0 directly.
bool startLineEditor() { return false; }
void restoreTerminalSettings() {}
EditedRead readEditedInput(unsigned char*, std::size_t, std::size_t& count, const char*, bool) {
  count = 0;
  return EditedRead::EndOfInput;
}
void discardEditedInput() {}
std::string_view undeliveredEditedInput() { return {}; }
void endHistoryEntry() {}

#else

namespace {
constexpr int historyLimit = 1000;  // entries kept in the session and the file
constexpr int waitSlice = 100;      // milliseconds between looks at interruptFlag
const char historyFileName[] = ".quorvin_history";

bool active = false;

// The line being delivered, with its line feed, and how much of it is gone.
std::string deliveredLine;
std::size_t deliveredNext = 0;

// Set by the library's line handler.
bool lineDone = false;
char* lineText = nullptr;  // null at the end of input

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
// History. One entry holds what was typed for one expression at the top
// level's prompt: every line read while the top level read it, so that an
// expression typed or pasted over several lines comes back whole. Several
// expressions typed on one line are one entry, that line. The console
// (stream.cpp) says when an entry is complete; it goes into the session's
// history and is appended to the history file at once, so that a session
// that ends in any way leaves its entries behind.
//
// The history file holds one entry a line, as it always did, except for an
// entry of several lines: that is written as an empty line, then each of
// its lines after one space, then an empty line. The file was never written
// with empty lines, so a file of plain lines reads back as before, and the
// file still reads as the text that was typed.
//
// An empty line both opens and closes an entry of several lines, so an
// entry cut short (a full disk while it was appended, an editor) would
// leave the file's reader inside it, and every later entry would read back
// shifted by one line. Before an entry is appended, the reader's state at
// the end of the file is found and whatever the entry needs is written
// first: the end of a last line left without one, the empty line that
// closes an entry left open. So an entry reads back as it was typed,
// whatever stands before it.
//
// The file is used only when it is a regular file (a FIFO or a device there
// would block or feed the editor endlessly), and not through a symbolic link
// that belongs to another user (it could point at a file of that user's
// choosing). It is read a piece at a time, keeping only the newest entries,
// and is created readable by its owner alone.

constexpr std::size_t entryByteLimit = 1 << 20;  // longer entries are not kept in the file

std::string historyPath;
// Where the file really is: historyPath, or the file the user's own link
// points to, which a shortened copy replaces (not the link).
std::string historyTarget;
std::string lastRecorded;

// The entry being collected, and whether it has a line yet.
std::string entryText;
bool entryStarted = false;

bool isBlankText(std::string_view text) {
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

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

// Opens the history file with `flags`; -1 when it cannot be used.
int openHistoryFile(int flags) {
  struct stat link {};
  int noFollow = O_NOFOLLOW;
  if (::lstat(historyPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (link.st_uid != ::geteuid()) return -1;
    noFollow = 0;
  }
  // Not blocking: opening a FIFO would wait for its other end.
  const int fd = ::open(historyPath.c_str(), flags | noFollow | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat file {};
  if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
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

// An entry as the history file holds it, with its line end(s).
std::string encodeEntry(const std::string& entry) {
  if (entry.find('\n') == std::string::npos) return entry + '\n';
  std::string text = "\n";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = entry.find('\n', start);
    text += ' ';
    text.append(entry, start, end == std::string::npos ? std::string::npos : end - start);
    text += '\n';
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return text + '\n';
}

// Reads the entries of the history file line by line, keeping the newest.
// A line or an entry longer than entryByteLimit is skipped. A reader that
// does not collect only follows where the file's lines leave it.
struct HistoryFileReader {
  bool collecting = true;
  std::deque<std::string> kept;
  std::size_t total = 0;     // entries in the file
  std::string line;          // the line being read
  bool lineTooLong = false;
  bool inBlock = false;      // inside the empty lines around an entry of several lines
  bool blockHasLine = false;
  bool blockTooLong = false;
  std::string block;

  void keep(std::string entry) {
    ++total;
    if (!collecting) return;
    kept.push_back(std::move(entry));
    if (kept.size() > static_cast<std::size_t>(historyLimit)) kept.pop_front();
  }

  void endBlock() {
    if (blockHasLine && !blockTooLong) keep(std::move(block));
    block.clear();
    inBlock = blockHasLine = blockTooLong = false;
  }

  void takeLine() {
    if (inBlock && !line.empty() && line[0] == ' ') {
      blockTooLong = blockTooLong || lineTooLong || block.size() + line.size() > entryByteLimit;
      if (blockTooLong || !collecting) {
        block.clear();
      } else {
        if (blockHasLine) block += '\n';
        block.append(line, 1);
      }
      blockHasLine = true;
    } else if (inBlock) {
      endBlock();
      // Any other line ends the entry; the empty line after it is used up.
      if (!line.empty()) takeLine();
    } else if (line.empty()) {
      inBlock = true;
    } else if (!lineTooLong) {
      keep(std::move(line));
    }
    line.clear();
    lineTooLong = false;
  }

  void take(const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (bytes[i] == '\n') {
        takeLine();
      } else if (line.size() < entryByteLimit) {
        line += bytes[i];
      } else {
        lineTooLong = true;
      }
    }
  }

  void finish() {
    if (!line.empty() || lineTooLong) takeLine();
    if (inBlock) endBlock();
  }

  // What must follow the text read so far for the next entry to begin on a
  // line of its own, outside any entry of several lines: a line end when
  // the last line has none, an empty line when an entry of several lines
  // is open then (that empty line also closes one that has no line yet).
  // A last line that, once ended, is a line of the open entry leaves it
  // open; any other ends it, as takeLine does.
  std::string closingText() const {
    const bool midLine = !line.empty() || lineTooLong;
    const bool stillOpen = inBlock && (!midLine || (!line.empty() && line[0] == ' '));
    return std::string(midLine ? "\n" : "") + (stillOpen ? "\n" : "");
  }
};

// Where this session last left the history file: the file as it stood then
// (which file, its size and time of change) and what had to follow its
// text. An entry appended to the file as it was left needs no reading of
// it; when anything else has changed the file, it is read again.
struct HistoryFileEnd {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec changed{};
  std::string closing;

  bool describes(const struct stat& file) const {
    return known && file.st_dev == device && file.st_ino == inode && file.st_size == size &&
           file.st_mtim.tv_sec == changed.tv_sec && file.st_mtim.tv_nsec == changed.tv_nsec;
  }

  void remember(int fd, std::string closingText) {
    struct stat file {};
    known = ::fstat(fd, &file) == 0;
    device = file.st_dev;
    inode = file.st_ino;
    size = file.st_size;
    changed = file.st_mtim;
    closing = std::move(closingText);
  }
};
HistoryFileEnd historyEnd;

// Reads the file open at `fd` from its start and answers what must follow
// its text before an entry is appended.
std::string findClosingText(int fd) {
  HistoryFileReader reader;
  reader.collecting = false;
  std::vector<char> piece(1 << 16);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, piece.data(), piece.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reader.take(piece.data(), static_cast<std::size_t>(n));
    offset += n;
  }
  return reader.closingText();
}

// Replaces the history file by its newest entries, through a new file that
// is renamed over it, so that a failure leaves the old file whole.
void shortenHistoryFile(const std::deque<std::string>& entries) {
  if (historyTarget.empty()) return;
  std::string temporary = historyTarget + ".XXXXXX";
  const int fd = mkstemp(temporary.data());  // mode 0600
  if (fd < 0) return;
  std::string text;
  for (const std::string& entry : entries) text += encodeEntry(entry);
  const bool written = writeAll(fd, text);
  HistoryFileEnd end;
  end.remember(fd, "");
  if (::close(fd) != 0 || !written || std::rename(temporary.c_str(), historyTarget.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return;
  }
  historyEnd = end;
}

void loadHistory() {
  historyPath = findHistoryPath();
  if (historyPath.empty()) return;
  const int fd = openHistoryFile(O_RDONLY);
  if (fd < 0) return;
  historyTarget = historyPath;
  struct stat link {};
  if (::lstat(historyPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char* real = ::realpath(historyPath.c_str(), nullptr);
    historyTarget = real != nullptr ? real : "";
    std::free(real);
  }
  HistoryFileReader reader;
  std::vector<char> piece(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reader.take(piece.data(), static_cast<std::size_t>(n));
  }
  historyEnd.remember(fd, reader.closingText());
  ::close(fd);
  reader.finish();
  for (const std::string& entry : reader.kept) add_history(entry.c_str());
  if (!reader.kept.empty()) lastRecorded = reader.kept.back();
  // Appending lets the file grow; it is cut back now and then, not at
  // every entry.
  if (reader.total > 2 * static_cast<std::size_t>(historyLimit)) shortenHistoryFile(reader.kept);
}

// A line read for the expression at the prompt joins the entry; blank lines
// before its first text do not.
void addToEntry(const std::string& line) {
  if (!entryStarted && isBlankText(line)) return;
  if (entryStarted) entryText += '\n';
  entryText += line;
  entryStarted = true;
}
}  // namespace

void endHistoryEntry() {
  if (!entryStarted) return;
  std::string entry = std::move(entryText);
  entryText.clear();
  entryStarted = false;
  // Blank lines after the last text (typed before an interrupt) are not kept.
  std::size_t end = entry.size();
  while (end > 0 && std::isspace(static_cast<unsigned char>(entry[end - 1])) != 0) --end;
  const std::size_t lineEnd = entry.find('\n', end);
  if (lineEnd != std::string::npos) entry.resize(lineEnd);
  if (entry == lastRecorded) return;
  lastRecorded = entry;
  add_history(entry.c_str());
  if (historyPath.empty() || entry.size() > entryByteLimit) return;
  const int fd = openHistoryFile(O_RDWR | O_APPEND | O_CREAT);
  if (fd < 0) return;
  // Whatever the file ends with (a line or an entry cut short by an
  // editor or a full disk) is closed first, so that the entry neither runs
  // on from it nor shifts.
  struct stat file {};
  const bool examined = ::fstat(fd, &file) == 0;
  std::string record = examined && historyEnd.describes(file) ? historyEnd.closing : findClosingText(fd);
  record += encodeEntry(entry);
  if (writeAll(fd, record)) {
    historyEnd.remember(fd, "");
  } else {
    historyEnd.known = false;
  }
  ::close(fd);
}

namespace {

// ---------------------------------------------------------------------------
// The terminal

// The settings that restoreTerminalSettings puts back.
void saveTerminal() { terminalSaved = tcgetattr(0, &terminalBefore) == 0; }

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
  saveTerminal();
  rl_initialize();
  useByteLocale();
  readEightBitBytes();
  using_history();
  stifle_history(historyLimit);
  loadHistory();
  if (lineEditorProcessHook != nullptr) lineEditorProcessHook();
  active = true;
  return true;
}

void restoreTerminalSettings() {
  if (terminalSaved) tcsetattr(0, TCSANOW, &terminalBefore);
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
    if (record) addToEntry(line);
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

std::string_view undeliveredEditedInput() {
  return std::string_view(deliveredLine).substr(deliveredNext);
}

#endif
