// Byte streams with one byte of push-back, the console's input buffer and
// the table of open files.
//
// A file stream reads its FILE with getc_unlocked. The console reads file
// descriptor 0 through a buffer of its own with read(2), so that what was
// typed but not yet read can be dropped after an error, by READLINE and by
// FLUSH. fillConsoleBuffer is the only place that obtains console bytes.
// When standard input and standard output are terminals and the line editor
// is built in, the bytes come from the editor (line_editor.cpp) instead, one
// edited line at a time; the top level's prompt is then shown by the editor.
//
// The console's Stream points into its buffer: the bytes from `next` to
// `end` are held and not yet delivered. Giving a byte back steps `next`
// back, so the byte before `next` is always the last one taken; the byte
// taken before the buffer was last filled is kept beside it. After an error
// the top level asks which byte was taken last, to know whether the reader
// stopped inside a line.
//
// Every stream counts the line feeds it has delivered, so that an error in
// a loaded file can name the line its form began on; a byte given back is
// no longer counted.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "io/io.h"
#include "io/sandbox.h"

Stream consoleInput;
std::FILE* consoleOutput = stdout;

namespace {
constexpr std::size_t consoleBufferSize = 4096;
unsigned char consoleBuffer[consoleBufferSize];
// The byte taken just before the first byte of the buffer; a line feed
// when there was none, or when the last read met the end of input.
int takenBeforeBuffer = '\n';

void emptyConsoleBuffer() { consoleInput.next = consoleInput.end = consoleBuffer; }

void holdConsoleBytes(std::size_t count) {
  consoleInput.next = consoleBuffer;
  consoleInput.end = consoleBuffer + count;
}

// The top level's prompt while the line editor reads the console: handed
// over by beginConsolePrompt and not yet shown. The editor shows it with the
// next line it reads; if the expression comes whole from what is still
// buffered, endConsolePrompt writes it. Nothing else is written in between,
// so the output is the same as without the editor.
const char* pendingPrompt = nullptr;
// The line editor reads the console (set up by initConsole).
bool consoleEdited = false;
// Between beginConsolePrompt and endConsolePrompt: lines read now are typed
// at the top level and go into the history.
bool promptedRead = false;
// A host program's console input (initHostConsole); null for standard input.
ConsoleReadHook consoleReadHook = nullptr;
}  // namespace

bool (*terminalGoneHook)() = nullptr;

namespace {

void leaveGoneTerminal() {
  flushStandardOutput();
  if (terminalGoneHook != nullptr && terminalGoneHook()) std::clearerr(stdout);
}

// True when what is left of the edited line is white space and comments
// only: no expression read at the prompt goes on from it, so the lines read
// so far form one history entry.
bool editedLineUsedUp() {
  bool inComment = false;
  const auto blank = [&inComment](int c) {
    if (inComment) {
      inComment = c != '\n' && c != '\r';
      return true;
    }
    inComment = c == ';';
    return inComment || c == ' ' || (c >= 9 && c <= 13);
  };
  for (const unsigned char* p = consoleInput.next; p < consoleInput.end; ++p) {
    if (!blank(*p)) return false;
  }
  for (const char c : undeliveredEditedInput()) {
    if (!blank(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

void showPendingPrompt() {
  if (pendingPrompt == nullptr) return;
  std::fputs(pendingPrompt, stdout);
  pendingPrompt = nullptr;
}

// Obtains the next piece of an edited line. At the prompt, the interrupt key
// drops the typed line and shows the prompt afresh (an interrupt pressed
// before the wait began belongs to the evaluation that has ended). Anywhere
// else (the continuation of an expression, or READ and READLINE in a running
// program) it stops what is going on with error 23, as it would stop the
// evaluation.
bool fillFromLineEditor() {
  for (;;) {
    const bool atPrompt = pendingPrompt != nullptr;
    const char* prompt = atPrompt ? pendingPrompt : "";
    if (atPrompt) interruptFlag = 0;
    std::size_t count = 0;
    const EditedRead result =
        readEditedInput(consoleBuffer, consoleBufferSize, count, prompt, promptedRead);
    if (result == EditedRead::Bytes) {
      pendingPrompt = nullptr;
      holdConsoleBytes(count);
      consoleInput.eof = false;
      return true;
    }
    if (result == EditedRead::EndOfInput || result == EditedRead::Closed) {
      pendingPrompt = nullptr;
      emptyConsoleBuffer();
      // A terminal that has gone away delivers nothing more: from now on
      // the console is at its end, as redirected input is, and what is
      // still written goes nowhere, as it would have: a write that fails
      // there is no lost output.
      if (result == EditedRead::Closed) {
        consoleEdited = consoleInput.interactive = false;
        leaveGoneTerminal();
      }
      return false;
    }
    interruptFlag = 0;
    if (!atPrompt) raiseError(errInterrupt);
    std::fputs("\n", stdout);
  }
}

// Obtains more console input. Returns false at end of input. On redirected
// input the end stays; at a terminal every call waits for the user again,
// so the end-of-input key ends only the read that met it.
bool fillConsoleBuffer() {
  if (consoleReadHook != nullptr) {
    std::fflush(consoleOutput);  // what was written before the read is seen first
    const std::size_t n = consoleReadHook(consoleBuffer, consoleBufferSize);
    if (n == 0) {
      emptyConsoleBuffer();
      // A wait that the host ended for an interrupt stops the program, as
      // the interrupt key stops READ at a terminal.
      pollInterrupt();
      return false;
    }
    holdConsoleBytes(n < consoleBufferSize ? n : consoleBufferSize);
    consoleInput.eof = false;
    return true;
  }
  if (consoleInput.eof && !consoleInput.interactive) return false;
  if (consoleEdited) return fillFromLineEditor();
  // Whatever was written (a prompt above all) must be visible before the
  // process blocks; output that cannot be written ends it instead.
  flushStandardOutput();
  checkStandardOutput();
  for (;;) {
    // READ and READLINE in a running program wait with the interrupt key
    // heard (a blocked read is restarted after the key); the top level's
    // own wait for a line reads at once.
    if (!promptedRead) awaitDescriptorInput(0);
    const ssize_t n = ::read(0, consoleBuffer, consoleBufferSize);
    if (n > 0) {
      holdConsoleBytes(static_cast<std::size_t>(n));
      consoleInput.eof = false;
      return true;
    }
    // The interrupt key only sets interruptFlag; it is not end of input.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Not the end of the input: it could not be read. Taking that for
      // the end would quietly run what was read so far as if complete.
      const int failure = errno;
      flushStandardOutput();
      std::fprintf(stderr, "quorvin: read error on standard input: %s\n", std::strerror(failure));
      exitInterpreter(lostOutputStatus);
    }
    emptyConsoleBuffer();
    return false;
  }
}

// The file table: the open files by their numbers. A node of the map stays
// at its place as the table grows, so a Stream reference stays valid while
// a load evaluates an OPEN; only CLOSE (and closeAllFiles) frees an entry.
// Numbers are given out in OPEN order and never again, so a closed File
// cell can never reach a file opened later.
struct FileTable {
  std::unordered_map<std::uint32_t, OpenFile> open;
  std::uint32_t nextNumber = 1;
};

FileTable& fileTable() {
  static FileTable table;
  return table;
}

// Closes a file of the table: true when every write to it succeeded.
bool closeEntry(OpenFile& entry) {
  Stream& stream = entry.stream;
  bool failed = stream.writeFailed || std::ferror(stream.file) != 0;
  {
    PipeSignalHeld held(stream);
    failed = std::fclose(stream.file) != 0 || failed;
  }
  stream.file = nullptr;
  return !failed;
}

// Before the process ends, the end of a fatal report included: what is
// still buffered for an open FIFO or pipe is written with SIGPIPE held, so
// that a reader that has gone does not end the process in place of its
// own status, as the exit's flush of every stream would.
void flushOpenPipes() {
  for (auto& [number, entry] : fileTable().open) {
    if (!entry.stream.pipe) continue;
    PipeSignalHeld held(entry.stream);
    std::fflush(entry.stream.file);
  }
}
}  // namespace

void initConsole() {
  consoleInput = Stream{};
  consoleInput.console = true;
  consoleInput.interactive = ::isatty(0) == 1;
  emptyConsoleBuffer();
  takenBeforeBuffer = '\n';
  pendingPrompt = nullptr;
  promptedRead = false;
  consoleReadHook = nullptr;
  consoleEdited = consoleInput.interactive && startLineEditor();
  discardEditedInput();
}

void initHostConsole(ConsoleReadHook read) {
  consoleInput = Stream{};
  consoleInput.console = true;
  emptyConsoleBuffer();
  takenBeforeBuffer = '\n';
  pendingPrompt = nullptr;
  promptedRead = false;
  consoleEdited = false;
  consoleReadHook = read;
}

void beginConsolePrompt(const char* prompt) {
  promptedRead = true;
  if (consoleEdited) {
    // What was left of the line after the last expression has been
    // discarded (after an error, by READLINE or FLUSH) or read since.
    if (editedLineUsedUp()) endHistoryEntry();
    pendingPrompt = prompt;
  } else {
    std::fputs(prompt, stdout);
  }
}

void endConsolePrompt() {
  showPendingPrompt();
  if (consoleEdited && editedLineUsedUp()) endHistoryEntry();
  promptedRead = false;
}

bool standardOutputFailed() { return std::ferror(stdout) != 0 || standardOutputFailureNoted(); }

void standardOutputWriteFailed() {
  // Read before anything else can set it: the write that failed set it last.
  const int failure = errno;
  noteStandardOutputFailure(failure);
  if (failure == ENOSPC || failure == EDQUOT || failure == EIO || failure == EPIPE) {
    exitInterpreter(lostOutputStatus);
  }
  // Lost output that does not stop the program: the indicator is cleared so
  // that the next failure is judged by its own errno, not this one's.
  std::clearerr(stdout);
}

int refillConsole() {
  Stream& s = consoleInput;
  // Everything held has been delivered: the last byte of the buffer is the
  // last one taken.
  if (s.end > consoleBuffer) takenBeforeBuffer = s.end[-1];
  emptyConsoleBuffer();
  if (!fillConsoleBuffer()) {
    s.eof = true;
    // The end of input also ends the line: nothing is left to discard.
    takenBeforeBuffer = '\n';
    return endOfInput;
  }
  return *s.next++;
}

int consoleLastTaken() {
  const Stream& s = consoleInput;
  return s.next > consoleBuffer ? s.next[-1] : takenBeforeBuffer;
}

int getByte(Stream& s) {
  int c;
  if (s.console) {
    c = s.next != s.end ? *s.next++ : refillConsole();
  } else if (s.pushedBack != endOfInput) {
    c = s.pushedBack;
    s.pushedBack = endOfInput;
  } else {
    c = s.file == nullptr ? EOF : takeFileByte(s.file);
    if (c == EOF) {
      s.eof = true;
      return endOfInput;
    }
  }
  if (c == '\n') ++s.line;
  return c;
}

void ungetByte(Stream& s, int c) {
  if (c == endOfInput) return;
  if (c == '\n') --s.line;
  if (s.console) {
    // The byte given back is the one taken last, just before `next`.
    if (s.next > consoleBuffer) --s.next;
    return;
  }
  s.pushedBack = c;
}

void discardConsoleLine() {
  if (consoleLastTaken() == '\n') return;
  for (;;) {
    const int c = getByte(consoleInput);
    if (c == '\n' || c == endOfInput) return;
  }
}

void discardConsoleInput() {
  Stream& s = consoleInput;
  if (!s.interactive) return;
  emptyConsoleBuffer();
  takenBeforeBuffer = '\n';
  discardEditedInput();
  s.eof = false;
  ::tcflush(0, TCIFLUSH);
}

std::uint32_t registerFile(std::FILE* file) {
  FileTable& table = fileTable();
  if (table.nextNumber == 0) return 0;  // every number has been given out
  OpenFile entry;
  entry.stream.file = file;
  struct stat info {};
  entry.stream.pipe = ::fstat(::fileno(file), &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
  if (entry.stream.pipe) flushOutputHook = flushOpenPipes;
  const std::uint32_t number = table.nextNumber++;
  table.open.emplace(number, entry);
  return number;
}

OpenFile* openFileOf(Cell file) {
  if (!isFile(file)) return nullptr;
  std::unordered_map<std::uint32_t, OpenFile>& open = fileTable().open;
  const auto found = open.find(fileIndex(file));
  return found == open.end() ? nullptr : &found->second;
}

bool closeOpenFile(Cell file) {
  std::unordered_map<std::uint32_t, OpenFile>& open = fileTable().open;
  const auto found = isFile(file) ? open.find(fileIndex(file)) : open.end();
  if (found == open.end()) return false;
  const bool succeeded = closeEntry(found->second);
  open.erase(found);
  // The buckets do not shrink as entries go: after many files were open
  // at once, give the room back once few are left.
  if (open.bucket_count() > 64 && open.size() < open.bucket_count() / 8) open.rehash(0);
  return succeeded;
}

std::size_t openFileCount() { return fileTable().open.size(); }

void closeAllFiles() {
  FileTable& table = fileTable();
  for (auto& [number, entry] : table.open) closeEntry(entry);
  table.open = {};
  table.nextNumber = 1;
}

void PipeSignalHeld::hold() {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  if (::pthread_sigmask(SIG_BLOCK, &pipeSignal, &saved_) != 0) return;
  // Blocked already: leave it all as it was.
  held_ = sigismember(&saved_, SIGPIPE) == 0;
}

void PipeSignalHeld::release() {
  sigset_t pending;
  if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    const timespec now{};
    while (::sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}
