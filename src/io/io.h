// Reader, printer and input/output: byte streams with one byte of push-back,
// the reader, the printer and its two number formats, the file table and the
// console, the file and string built-ins.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/core.h"

// ---------------------------------------------------------------------------
// Streams
//
// A Stream delivers bytes 0..255 or endOfInput, with one byte of push-back.
// The console stream reads standard input through its own buffer, so that
// typed input can be discarded after an error, by READLINE and by FLUSH.
inline constexpr int endOfInput = -1;

struct Stream {
  std::FILE* file = nullptr;  // null for the console
  bool console = false;
  bool interactive = false;   // the console is a terminal
  bool eof = false;           // a read has met the end of input
  bool writeFailed = false;   // an output operation to `file` failed
  int pushedBack = endOfInput;
  bool hasPushedBack = false;
  int lastTaken = '\n';       // last byte consumed; '\n' when none yet
  int beforeLast = '\n';
};

extern Stream consoleInput;  // standard input

void initConsole();
int getByte(Stream& s);
void ungetByte(Stream& s, int c);
// Console only: discard the rest of the line the reader stopped inside
// (nothing when the last byte taken was a line end). Used after an error.
void discardConsoleLine();
// Console only: drop every byte typed but not yet read (terminal only).
void discardConsoleInput();

// ---------------------------------------------------------------------------
// Open files: File cells index this table. Index 0 is never used.
struct OpenFile {
  Stream stream;
  bool closed = false;
};
// Adds an opened file and returns its index.
std::uint32_t registerFile(std::FILE* file);
// The open file of a File cell, or null when it has been closed.
OpenFile* openFileOf(Cell file);

// ---------------------------------------------------------------------------
// Reader
Cell readCell(Stream& s);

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

Cell subrFloatFormat(int count, Cell* args);
Cell subrIntegerFormat(int count, Cell* args);

// ---------------------------------------------------------------------------
// Files and console built-ins
Cell subrOpen(int count, Cell* args);
Cell subrClose(int count, Cell* args);
Cell fsubrPrin(Cell args);
Cell fsubrPrinc(Cell args);
Cell fsubrPrint(Cell args);
Cell fsubrPrintc(Cell args);
Cell subrRead(int count, Cell* args);
Cell subrReadline(int count, Cell* args);
Cell subrFlush(int count, Cell* args);

// ---------------------------------------------------------------------------
// String built-ins
Cell subrStrlen(int count, Cell* args);
Cell subrConcat(int count, Cell* args);
Cell subrSubstring(int count, Cell* args);
Cell subrSymbol(int count, Cell* args);
Cell subrString(int count, Cell* args);
Cell subrChars(int count, Cell* args);
Cell subrStringEq(int count, Cell* args);
Cell subrStringGt(int count, Cell* args);
Cell subrStringLt(int count, Cell* args);
Cell subrToken(int count, Cell* args);
