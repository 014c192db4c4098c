// Io: the layer above core. Byte streams with one byte of push-back, the
// console and the line editor, the reader, the printer and its two number
// formats, the table of open files. Includes core only.
#pragma once

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/core.h"

// ---------------------------------------------------------------------------
// Streams
//
// A Stream delivers bytes 0..255 or endOfInput, with one byte of push-back.
// The console stream reads standard input through its own buffer, so that
// typed input can be discarded after an error, by READLINE and by FLUSH; a
// file stream reads its FILE. The reader takes bytes inline (reader.cpp);
// getByte and ungetByte are the same operations for every other caller.
inline constexpr int endOfInput = -1;

struct Stream {
  std::FILE* file = nullptr;  // null for the console
  bool console = false;
  bool interactive = false;   // the console is a terminal
  bool eof = false;           // a read has met the end of input
  bool writeFailed = false;   // an output operation to `file` failed
  bool pipe = false;          // `file` is a FIFO, a pipe or a socket: a write can meet no reader
  int pushedBack = endOfInput;  // a file: the byte given back, delivered next
  // The console: the bytes of its buffer not delivered yet. A byte given
  // back is the one just before `next`, so giving back is a step back.
  const unsigned char* next = nullptr;
  const unsigned char* end = nullptr;
  std::int32_t line = 1;      // the line of the next byte: line feeds taken, plus 1
  std::int32_t formLine = 0;  // the line on which the last readCell's form began
  // A file being loaded: its number in the table of source places, under
  // which the reader records where each list began; 0 records nothing.
  std::uint32_t placeFile = 0;
};

extern Stream consoleInput;  // standard input

void initConsole();
// The console of a host program: its bytes come from `read` (0: the end of
// input for that read, and a later read may bring more), never from the
// line editor or standard input.
using ConsoleReadHook = std::size_t (*)(unsigned char* buffer, std::size_t size);
void initHostConsole(ConsoleReadHook read);
// Where the printing forms and LOAD's echo write the console's output:
// standard output, or the host program's stream.
extern std::FILE* consoleOutput;
int getByte(Stream& s);
void ungetByte(Stream& s, int c);
// Console only, when every byte held has been delivered: obtains more
// input and takes its first byte, or answers endOfInput and sets the eof
// indicator. Waits at a terminal; the line editor may raise error 23.
int refillConsole();
// Console only: the last byte taken and not given back; a line feed when
// none was taken yet or the last read met the end of input (which also
// ends a line).
int consoleLastTaken();
// Console only: discard the rest of the line the reader stopped inside
// (nothing when the last byte taken was a line end). Used after an error.
void discardConsoleLine();
// Console only: drop every byte typed but not yet read (terminal only).
void discardConsoleInput();
// The top level hands its prompt to the console before it reads an
// expression and ends the prompted read after it. Without the line editor
// the prompt is written at once; with it, the editor shows it as the prompt
// of the next line it reads (continuation lines get none), and the output
// stays the same. Lines typed in between go into the editor's history.
void beginConsolePrompt(const char* prompt);
void endConsolePrompt();
// Standard output is the stdio stream `stdout`, one buffer that the
// printer, the top level, error reports and the line editor all write
// through, so their output keeps its order without further flushing. It is
// flushed before the console is read, when the process ends, and at every
// line end when it is a terminal. True once a write to it has failed; bytes
// still buffered count once they have been flushed.
bool standardOutputFailed();
// Called after every write to standard output. Output that can no longer be
// written (no space, an I/O error, a broken pipe while SIGPIPE is ignored)
// ends the process before the program takes another step, as lost output
// ends it (status 74, the line on standard error): ERRORSET does not stop
// this. Any other failure (a closed descriptor, say) is remembered for that
// report at the end, and the program goes on.
[[gnu::cold]] void standardOutputWriteFailed();
// A host program's console (consoleOutput, not standard output) never ends
// the process this way.
inline void checkStandardOutput() {
  if (ferror_unlocked(consoleOutput) != 0) [[unlikely]] standardOutputWriteFailed();
}

// ---------------------------------------------------------------------------
// Line editor (line_editor.cpp): reads the console when standard input and
// standard output are terminals and a line-editing library was built in.
enum class EditedRead { Bytes, EndOfInput, Interrupted, Closed };
// The library built in: "GNU readline", "libedit" or "none".
const char* lineEditorName();
// Starts the editor if it can be used here: when standard input and
// standard output are terminals. True when it can read the console.
bool startLineEditor();
// What the editor needs of the process once it has the terminal: handlers
// that put the terminal's settings back (restoreTerminalSettings) when a
// signal ends the process, and the history entry still open kept when it
// ends (endHistoryEntry, at exit). The library sets none of that itself:
// startLineEditor calls this hook, which the executable's main gives.
extern void (*lineEditorProcessHook)();
// Puts back the terminal's settings from before the editor started, if it
// did; safe in a signal handler.
void restoreTerminalSettings();
// The terminal has gone away while the editor read it: what is still
// written to standard output is to go nowhere. The library points no
// descriptor elsewhere itself: this hook, which the executable's main
// gives, does, and says whether it did (standard output is flushed first).
extern bool (*terminalGoneHook)();
// Stores in `buffer` the next console bytes, at most `size` (their number in
// `count`): the rest of the line being delivered, or else a new line read
// with `prompt` shown, with its line feed. New lines read with `record` go
// into the history. EndOfInput: the end-of-file key. Interrupted: the
// interrupt key was pressed while waiting; the typed line is dropped and
// "^C" shown after it, with no line end. Closed: the terminal has gone away.
EditedRead readEditedInput(unsigned char* buffer, std::size_t size, std::size_t& count,
                           const char* prompt, bool record);
// Drops what is left of the line being delivered.
void discardEditedInput();
// What is left of the line being delivered, not yet in the caller's buffer.
std::string_view undeliveredEditedInput();
// The lines read with `record` since the last call form one history entry:
// it goes into the history, and into the history file, unless it is blank
// or repeats the entry before it.
void endHistoryEntry();

// ---------------------------------------------------------------------------
// Open files: a File cell holds a number, given out in OPEN order from 1
// and never again, which names an entry of the table of open files while
// the file is open. Closing it frees the entry, so the table holds the open
// files only, and a closed File names nothing from then on.
struct OpenFile {
  Stream stream;
};
// True for the modes OPEN accepts: r, w or a, then + and b in any order,
// and after w an x (create a new file only); each letter at most once.
bool isFileMode(const char* mode);
// Opens a file as fopen does, for OPEN, LOAD, scripts and the start-up
// files: null for a mode isFileMode refuses (errno EINVAL) and for a
// directory (errno EISDIR), and a FIFO or a device is opened without
// blocking, waiting for a FIFO's other side with the interrupt key heard
// (error 23).
std::FILE* openFile(const char* path, const char* mode);
// Opens a file that is run without being named by the user: init.lsp in
// the current directory, and a file that LOAD found in a library folder.
// Only a regular file that belongs to the caller or to root, and that
// others may not write to, is opened; null otherwise, and `reason` then
// says why it is not run, or stays null when there is nothing to run (a
// missing or unreadable file, a directory). Never waits for anything.
std::FILE* openTrustedStartUpFile(const char* name, const char*& reason);
// Waits until descriptor `fd` has input, its end or an error to read,
// with the interrupt key heard (error 23).
void awaitDescriptorInput(int fd);
// Called when getc_unlocked on `file` has given EOF. For a file read
// without blocking (a FIFO or a device opened only for reading) that has
// no byte yet, waits for one with the interrupt key heard (error 23) and
// returns it; otherwise (the end, or a read error) returns EOF.
int awaitFileByte(std::FILE* file);
// getc for a file opened by openFile.
inline int takeFileByte(std::FILE* file) {
  const int c = getc_unlocked(file);
  return c != EOF ? c : awaitFileByte(file);
}
// Adds an opened file and returns its number; 0 (and the file left to the
// caller) once every number has been given out.
std::uint32_t registerFile(std::FILE* file);
// The open file of a File cell, or null when it has been closed. The entry
// stays where it is until its file is closed.
OpenFile* openFileOf(Cell file);
// Closes the open file of a File cell and frees its entry. True when every
// write to it succeeded, the bytes still buffered included.
bool closeOpenFile(Cell file);
// The number of entries in the table: the files open now.
std::size_t openFileCount();

// A write to a FIFO, a pipe or a socket whose reader has gone fails with
// EPIPE and raises SIGPIPE, whose default action ends the process. While a
// PipeSignalHeld lives, SIGPIPE is blocked on this thread when `stream`
// writes to such a file, and one that the writes raised is taken off before
// the mask is put back: the failed write stays on the stream's error
// indicator, as a full disk's does. The process's signal actions are never
// changed. Nothing is done for other files, nor when SIGPIPE was blocked
// already (a pending one is then the blocker's own).
class PipeSignalHeld {
 public:
  explicit PipeSignalHeld(const Stream& stream) {
    if (stream.pipe) hold();
  }
  ~PipeSignalHeld() {
    if (held_) release();
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  void hold();
  void release();
  bool held_ = false;
  sigset_t saved_{};
};

// ---------------------------------------------------------------------------
// Reader: reads one expression; `formLine` records the line it begins on.
Cell readCell(Stream& s);

// ---------------------------------------------------------------------------
// Source places (places.cpp): where the lists read from loaded files began,
// kept beside the heap for the forms and the lambda expressions read, and
// brought up to date by every collection.
//
// Empties the table and registers it with the collector (a new heap).
void resetSourcePlaces();
// The number of a file's name in the table (the same for the same name).
std::uint32_t sourcePlaceFile(const std::string& name);
// The anchors in the table, and the native memory it takes.
std::size_t sourcePlaceCount();
std::size_t sourcePlaceBytes();

// The recording of one form read from a loaded file. The reader opens each
// list when it meets its opening parenthesis (or quote), and closes it with
// its length once it is made; finish keeps the form's anchors. An anchor
// keeps the lines of the lists inside it but not those inside a lambda
// expression within it, which is an anchor of its own.
class PlaceRecorder {
 public:
  explicit PlaceRecorder(std::uint32_t file);
  PlaceRecorder(const PlaceRecorder&) = delete;
  PlaceRecorder& operator=(const PlaceRecorder&) = delete;
  std::uint32_t open(std::int32_t line) {
    if (listCount_ == listCapacity_) growLists();
    lists_[listCount_] = OpenList{static_cast<std::uint32_t>(line), 0, 0};
    return listCount_++;
  }
  // The list opened last turned out to be () and makes no pair.
  void dropLast() { --listCount_; }
  void close(std::uint32_t index, Cell list, std::uint32_t length) {
    OpenList& l = lists_[index];
    l.length = length;
    l.end = listCount_;
    if (car(list) == symLambda) closeLambda(index, list);
  }
  // The form has a shape the walk cannot retrace (a dotted tail that is a
  // list): nothing of it is kept.
  void broken() { broken_ = true; }
  void finish(Cell form);

 private:
  struct OpenList {
    std::uint32_t line;
    std::uint32_t length;
    std::uint32_t end;  // the index after the last list inside it; lambdaBit for a lambda expression
  };
  static constexpr std::uint32_t lambdaBit = 0x80000000u;
  static void growLists();
  void closeLambda(std::uint32_t index, Cell list);
  void encode(std::uint32_t start, std::size_t anchor);
  bool onFirstLine() const;

  std::uint32_t file_;
  bool broken_ = false;
  // One form is read at a time: its lists in the order they were opened,
  // and the lambda expressions among them, in arrays reused from form to
  // form.
  static OpenList* lists_;
  static std::uint32_t listCount_;
  static std::uint32_t listCapacity_;
  static std::vector<std::uint32_t> lambdas_;
};

struct SourcePlace {
  const std::string* file = nullptr;
  std::int32_t line = 0;
};
// The places of the lists `wanted`, found in one walk of the table, for one
// report (nothing may collect while it is used).
class SourcePlaces {
 public:
  explicit SourcePlaces(const std::vector<Cell>& wanted);
  bool find(Cell list, SourcePlace& place) const;

 private:
  struct Place {
    std::uint32_t file;
    std::uint32_t line;
  };
  std::unordered_map<std::uint32_t, Place> found_;
};

// ---------------------------------------------------------------------------
// Printer: never allocates. `plain` selects the plain style.
extern char integerFormat[16];  // "%" and up to 8 characters
extern char floatFormat[16];    // "%" and up to 9 characters

Cell pcell(Cell c, std::FILE* out, bool plain);
Cell patom(Cell c, std::FILE* out, bool plain);
// Writes a number with the current format to `buffer` as snprintf does and
// returns what snprintf returns.
int formatInteger(char* buffer, std::size_t size, std::int32_t value);
int formatReal(char* buffer, std::size_t size, double value);
// True when `format` is "%" and a text that INTEGER-FORMAT (integer) or
// FLOAT-FORMAT (real) accepts.
bool integerFormatIsSafe(const char* format);
bool realFormatIsSafe(const char* format);

// Make "%" and the first 8 (integer) or 9 (float) characters of `text`
// the format, classified once here rather than for every number. False,
// with the format unchanged, for a format that could read anything but its
// one value.
bool setIntegerFormat(const char* text);
bool setFloatFormat(const char* text);
