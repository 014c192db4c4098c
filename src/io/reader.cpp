// The reader: source text to cells, one object per call.
//
// Lists are read element by element in a loop, so a long list costs no
// native stack; only nesting recurses, and each level checks the native
// stack so that absurdly deep nesting ends as "Out of stack space".
//
// The reader takes its bytes inline from a source made for the kind of
// stream (the console's buffer, or a file's FILE with getc_unlocked), which
// keeps its position in registers and hands it back to the Stream when the
// read ends, however it ends. A token is scanned once, over a table of byte
// classes, upper-cased and, while it looks like one, converted to an
// integer as it is read.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "io/io.h"

namespace {
constexpr std::size_t tokenCapacity = 241;  // 240 characters and a zero byte

// Byte classes, indexed by the byte plus one so that endOfInput (-1) has
// its own entry.
enum : std::uint8_t {
  classBlank = 1,      // whitespace: skipped between objects
  classEndsToken = 2,  // whitespace, "(", ")", ";" and the end of input
  classEscape = 4,     // backslash
  classOpens = 8,      // begins something other than a token: " ' ( ) and the end of input
};

struct ReaderTables {
  std::uint8_t classes[257] = {};
  unsigned char upper[256] = {};
};

constexpr ReaderTables makeReaderTables() {
  ReaderTables t;
  for (int c = 0; c < 256; ++c) {
    const bool blank = c == ' ' || (c >= 9 && c <= 13);
    std::uint8_t k = 0;
    if (blank) k |= classBlank | classEndsToken;
    if (c == '(' || c == ')' || c == ';') k |= classEndsToken;
    if (c == '\\') k |= classEscape;
    if (c == '"' || c == '\'' || c == '(' || c == ')') k |= classOpens;
    t.classes[c + 1] = k;
    t.upper[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  t.classes[0] = classEndsToken | classOpens;  // endOfInput
  return t;
}
constexpr ReaderTables tables = makeReaderTables();

inline std::uint8_t classOf(int c) { return tables.classes[c + 1]; }

// Whitespace as the formatted-input conversions skip it.
bool isLeadingSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// ---------------------------------------------------------------------------
// Sources: get() takes a byte (endOfInput at the end, which sets the
// stream's eof indicator); unget(c) gives back the byte just taken (nothing
// for endOfInput). The reader calls newLine() for every line feed it takes
// and keeps (a line feed that ends a token is given back and not counted):
// line feeds are rare among the bytes, so the count costs only where they
// can stand. line() is the stream's line of the next byte.

// The console: the bytes of its buffer, refilled when they are used up.
class ConsoleSource {
 public:
  static constexpr bool hearsInterrupt = false;
  static constexpr bool recordsPlaces = false;
  explicit ConsoleSource(Stream& s) : stream_(s), next_(s.next), end_(s.end), line_(s.line) {}
  ~ConsoleSource() {
    stream_.next = next_;
    stream_.end = end_;
    stream_.line = line_;
  }
  ConsoleSource(const ConsoleSource&) = delete;
  ConsoleSource& operator=(const ConsoleSource&) = delete;

  int get() { return next_ != end_ ? *next_++ : refill(); }
  void unget(int c) {
    if (c != endOfInput) --next_;
  }
  void newLine() { ++line_; }
  std::int32_t line() const { return line_; }

 private:
  [[gnu::noinline]] int refill() {
    stream_.next = next_;
    stream_.end = end_;
    int c;
    try {
      c = refillConsole();
    } catch (...) {
      next_ = stream_.next;
      end_ = stream_.end;
      throw;
    }
    next_ = stream_.next;
    end_ = stream_.end;
    return c;
  }

  Stream& stream_;
  const unsigned char* next_;
  const unsigned char* end_;
  std::int32_t line_;
};

// A file: its FILE, read with the inline getc_unlocked, and the byte given
// back.
class FileSource {
 public:
  static constexpr bool hearsInterrupt = true;
  static constexpr bool recordsPlaces = false;
  explicit FileSource(Stream& s) : stream_(s), file_(s.file), pending_(s.pushedBack), line_(s.line) {}
  ~FileSource() {
    stream_.pushedBack = pending_;
    stream_.line = line_;
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  int get() {
    if (pending_ != endOfInput) {
      const int c = pending_;
      pending_ = endOfInput;
      return c;
    }
    int c = getc_unlocked(file_);
    if (c == EOF) [[unlikely]] {
      c = awaitFileByte(file_);
      if (c == EOF) {
        stream_.eof = true;
        return endOfInput;
      }
    }
    return c;
  }
  void unget(int c) { pending_ = c; }
  void newLine() { ++line_; }
  std::int32_t line() const { return line_; }

 private:
  Stream& stream_;
  std::FILE* file_;
  int pending_;
  std::int32_t line_;
};

// A file being loaded: a FileSource that records where each list began.
class PlacedFileSource : public FileSource {
 public:
  static constexpr bool recordsPlaces = true;
  explicit PlacedFileSource(Stream& s) : FileSource(s), places_(s.placeFile) {}
  PlaceRecorder& places() { return places_; }

 private:
  PlaceRecorder places_;
};

// Any other stream (one without a FILE): the out-of-line operations.
class StreamSource {
 public:
  static constexpr bool hearsInterrupt = true;
  static constexpr bool recordsPlaces = false;
  explicit StreamSource(Stream& s) : stream_(s) {}
  int get() { return getByte(stream_); }
  void unget(int c) { ungetByte(stream_, c); }
  // getByte and ungetByte count line feeds themselves.
  void newLine() {}
  std::int32_t line() const { return stream_.line; }

 private:
  Stream& stream_;
};

// Skips whitespace and comments; returns the first other byte or endOfInput.
// A file can hold blanks or a comment without end (a device, a FIFO): the
// interrupt key is heard at every blank and every byte of a comment. On
// the console it is not: an interrupt pressed while the top level waits for
// input is dropped there, and the console hears the key itself.
// Inline: it runs between any two elements of a list, and kept out of line
// the source's position would live in memory instead of registers.
template <typename Source>
[[gnu::always_inline]] inline int skipBlanks(Source& in) {
  for (;;) {
    if constexpr (Source::hearsInterrupt) pollInterrupt();
    int c = in.get();
    if (c == ';') {
      do {
        if constexpr (Source::hearsInterrupt) pollInterrupt();
        c = in.get();
      } while (c != '\n' && c != '\r' && c != endOfInput);
      if (c == endOfInput) return endOfInput;
      if (c == '\n') in.newLine();
      continue;
    }
    if ((classOf(c) & classBlank) == 0) return c;
    if (c == '\n') in.newLine();
  }
}

// The number a whole token denotes. A token is a number when it is, after
// any leading whitespace, an optional sign and decimal digits (an Integer;
// outside the 32-bit range a Real), or an optional sign, digits with at most
// one decimal point and at least one digit, optionally followed by E, an
// optional sign and zero or more digits (a Real), or one of +INF, -INF,
// +NAN, -NAN. The token is upper case already.
enum class NumberKind { None, Integer, Real };

struct Number {
  NumberKind kind = NumberKind::None;
  std::int32_t integer = 0;
  double real = 0.0;
};

Number parseNumber(const char* token, std::size_t length) {
  Number result;
  std::size_t i = 0;
  while (i < length && isLeadingSpace(token[i])) ++i;
  const std::size_t start = i;
  bool negative = false;
  if (i < length && (token[i] == '+' || token[i] == '-')) {
    negative = token[i] == '-';
    ++i;
    const std::size_t rest = length - i;
    if (rest == 3 && (std::memcmp(token + i, "INF", 3) == 0 || std::memcmp(token + i, "NAN", 3) == 0)) {
      const double magnitude = token[i] == 'I' ? std::numeric_limits<double>::infinity()
                                               : std::numeric_limits<double>::quiet_NaN();
      result.kind = NumberKind::Real;
      result.real = negative ? -magnitude : magnitude;
      return result;
    }
  }
  std::size_t digits = 0;
  bool point = false;
  std::int64_t value = 0;
  bool fitsInteger = true;
  for (; i < length; ++i) {
    const char c = token[i];
    if (isDigit(c)) {
      ++digits;
      if (fitsInteger) {
        value = value * 10 + (c - '0');
        if (value > std::int64_t{1} << 31) fitsInteger = false;
      }
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return result;
  if (i == length && !point) {
    const std::int64_t signedValue = negative ? -value : value;
    if (fitsInteger && signedValue >= std::numeric_limits<std::int32_t>::min() &&
        signedValue <= std::numeric_limits<std::int32_t>::max()) {
      result.kind = NumberKind::Integer;
      result.integer = static_cast<std::int32_t>(signedValue);
      return result;
    }
  } else if (i < length) {
    if (token[i] != 'E') return result;
    ++i;
    if (i < length && (token[i] == '+' || token[i] == '-')) ++i;
    while (i < length && isDigit(token[i])) ++i;
    if (i != length) return result;
  }
  // A valid real: strtod converts the same text (a marker without digits
  // contributes nothing) and gives an infinity of the right sign beyond the
  // range of a double. The text holds no zero byte, as it was checked.
  char text[tokenCapacity];
  const std::size_t n = length - start;
  std::memcpy(text, token + start, n);
  text[n] = 0;
  result.kind = NumberKind::Real;
  result.real = std::strtod(text, nullptr);
  return result;
}

// Reads a token, or a character written as hash, backslash and the
// character, and returns the Integer, Real, NIL or Symbol it denotes. `c`
// is the first byte not read yet; before it, the token's first `count`
// bytes (at most nine, all digits, `digits` their value) may have been
// taken already. Kept out of line so that its buffers are not part of every
// nesting level.
template <typename Source>
[[gnu::noinline]] Cell readAtom(Source& in, int c, std::uint32_t digits, unsigned count) {
  if (count == 0 && c == '#') {
    if (in.get() == '\\') {
      const int code = in.get();
      if (code == '\n') in.newLine();
      if (code != endOfInput) return makeInteger(code);
    }
    raiseError(errIllegalReadMacro);
  }

  char token[tokenCapacity];
  std::size_t length = 0;
  // While the token is an optional sign and digits, `value` is their value,
  // held at 2^32 once it is beyond every 32-bit integer.
  constexpr std::uint64_t valueLimit = std::uint64_t{1} << 32;
  std::uint64_t value = digits;
  bool integer = true;
  if (count != 0) {
    // The digits taken already are those of their value, zeros in front.
    for (std::uint32_t rest = digits; length < count; rest /= 10) {
      token[count - 1 - length++] = static_cast<char>('0' + rest % 10);
    }
  } else if (c == '+' || c == '-') {
    token[length++] = static_cast<char>(c);
    c = in.get();
  }
  // The digits of an integer: the common case, taken first.
  for (unsigned digit = static_cast<unsigned>(c) - '0'; digit < 10; digit = static_cast<unsigned>(c) - '0') {
    value = std::min(value * 10 + digit, valueLimit);
    token[length++] = static_cast<char>(c);
    if (length == tokenCapacity) raiseError(errTokenTooLong);
    c = in.get();
  }
  if ((classOf(c) & classEndsToken) == 0) {
    // Anything else: a real, a symbol, or an integer with escapes.
    integer = false;
    for (;;) {
      const std::uint8_t k = classOf(c);
      if ((k & (classEndsToken | classEscape)) != 0) {
        if ((k & classEndsToken) != 0) break;
        c = in.get();
        if (c == endOfInput) raiseError(errEofAfterEscape);
        if (c == '\n') in.newLine();
      }
      // A backslash keeps a character from ending the token, not from
      // being upper-cased.
      token[length++] = static_cast<char>(tables.upper[c]);
      if (length == tokenCapacity) raiseError(errTokenTooLong);
      c = in.get();
    }
  }
  in.unget(c);

  if (integer) {
    const bool sign = token[0] == '+' || token[0] == '-';
    const bool negative = token[0] == '-';
    if (length > (sign ? 1u : 0u) &&
        (value < (std::uint64_t{1} << 31) || (negative && value == (std::uint64_t{1} << 31)))) {
      const auto magnitude = static_cast<std::uint32_t>(value);
      return makeInteger(static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude));
    }
  }
  token[length] = 0;
  const Number number = parseNumber(token, length);
  if (number.kind == NumberKind::Integer) return makeInteger(number.integer);
  if (number.kind == NumberKind::Real) return makeReal(number.real);
  if (length == 3 && std::memcmp(token, "NIL", 3) == 0) return NIL;
  return findOrIntern(token, length);
}

// Reads the token that begins with `c`, already taken. One that begins
// with a digit is read here as far as its first nine digits, without the
// token buffer: when they are the whole token it is an integer at once,
// otherwise readAtom goes on with them.
template <typename Source>
inline Cell readToken(Source& in, int c) {
  unsigned digit = static_cast<unsigned>(c) - '0';
  if (digit >= 10) return readAtom(in, c, 0, 0);
  std::uint32_t value = 0;
  unsigned count = 0;
  do {
    value = value * 10 + digit;
    ++count;
    c = in.get();
    digit = static_cast<unsigned>(c) - '0';
  } while (digit < 10 && count < 9);
  if ((classOf(c) & classEndsToken) == 0) return readAtom(in, c, value, count);
  in.unget(c);
  return makeInteger(static_cast<std::int32_t>(value));
}

// Called after the opening double quote; the text grows in the newest
// block of the string heap.
template <typename Source>
[[gnu::noinline]] Cell readString(Source& in) {
  Cell string = makeString(0);
  GcRoot stringRoot(string);
  for (;;) {
    int c = in.get();
    if (c == endOfInput) raiseError(errEofInString);
    if (c < 32) {
      if (c == '\n') in.newLine();
      raiseError(errIllegalStringChar);
    }
    if (c == '"') {
      appendStringByte(string, 0);
      return string;
    }
    if (c == '\\') {
      c = in.get();
      if (c == endOfInput) raiseError(errEofInString);
      if (c == '\n') in.newLine();
      if (c == 0) raiseError(errIllegalStringChar);  // a text ends at its zero byte
      if (c == 'n') c = '\n';
      if (c == 'r') c = '\r';
    }
    appendStringByte(string, static_cast<std::uint8_t>(c));
  }
}

template <typename Source>
Cell readObjectFrom(Source& in, int c);

template <typename Source>
Cell readObject(Source& in) {
  return readObjectFrom(in, skipBlanks(in));
}

// Called after "(": reads the elements up to and including the matching ")".
// A source that records places counts the elements in `length`.
template <typename Source>
Cell readList(Source& in, [[maybe_unused]] std::uint32_t& length) {
  ListBuilder list;
  for (;;) {
    int c = skipBlanks(in);
    if (c == endOfInput) raiseError(errEofInList);
    if (c == ')') return list.list();
    const Cell element = (classOf(c) & classOpens) != 0 ? readObjectFrom(in, c) : readToken(in, c);
    if (element == symDot) {
      // Only skipBlanks follows, which allocates nothing.
      const Cell last = readObject(in);
      c = skipBlanks(in);
      if (c == endOfInput) raiseError(errEofInList);
      if (c != ')') raiseError(errMissingClose);
      if constexpr (Source::recordsPlaces) {
        if (list.list() == NIL || isCons(last)) in.places().broken();
      }
      list.endWith(last);
      return list.list();
    }
    list.append(element);
    if constexpr (Source::recordsPlaces) ++length;
  }
}

// Reads the object whose first byte, already taken, is `c`.
template <typename Source>
Cell readObjectFrom(Source& in, int c) {
  switch (c) {
    case '"':
      return readString(in);
    case '\'': {
      checkNativeStack();
      [[maybe_unused]] std::uint32_t index = 0;
      if constexpr (Source::recordsPlaces) index = in.places().open(in.line());
      const Cell quoted = readObject(in);
      // Two statements: symQuote must be read after the inner allocation.
      const Cell rest = makeCons(quoted, NIL);
      const Cell form = makeCons(symQuote, rest);
      if constexpr (Source::recordsPlaces) in.places().close(index, form, 2);
      return form;
    }
    case '(': {
      checkNativeStack();
      std::uint32_t length = 0;
      if constexpr (Source::recordsPlaces) {
        const std::uint32_t index = in.places().open(in.line());
        const Cell list = readList(in, length);
        if (isCons(list)) {
          in.places().close(index, list, length);
        } else if (list == NIL) {
          in.places().dropLast();
        }
        return list;
      } else {
        return readList(in, length);
      }
    }
    case ')':
      raiseError(errUnexpectedClose);
    case endOfInput:
      return symEof;
    default:
      return readToken(in, c);
  }
}

template <typename Source>
Cell readFrom(Stream& s) {
  Source in(s);
  // The form begins at its first byte after blanks and comments (for the
  // end of input, where the input ends). An interrupt heard among the
  // blanks stops the read where it has got to, before any form began.
  int c;
  try {
    c = skipBlanks(in);
  } catch (const Error&) {
    s.formLine = in.line();
    throw;
  }
  s.formLine = in.line();
  if constexpr (Source::recordsPlaces) {
    const Cell form = readObjectFrom(in, c);
    in.places().finish(form);
    return form;
  } else {
    return readObjectFrom(in, c);
  }
}
}  // namespace

Cell readCell(Stream& s) {
  checkNativeStack();
  if (s.console) return readFrom<ConsoleSource>(s);
  if (s.file != nullptr) return s.placeFile != 0 ? readFrom<PlacedFileSource>(s) : readFrom<FileSource>(s);
  return readFrom<StreamSource>(s);
}
