// The reader: source text to cells, one object per call.
//
// Lists are read element by element in a loop, so a long list costs no
// native stack; only nesting recurses, and each level checks the native
// stack so that absurdly deep nesting ends as "Out of stack space".
#include <cmath>
#include <cstdlib>
#include <limits>

#include "io/io.h"

namespace {
constexpr std::size_t tokenCapacity = 241;  // 240 characters and a zero byte

bool isWhitespace(int c) { return c == ' ' || (c >= 9 && c <= 13); }

// Whitespace as the formatted-input conversions skip it.
bool isLeadingSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Skips whitespace and comments; returns the first other byte or endOfInput.
// A file can hold blanks or a comment without end (a device, a FIFO): the
// interrupt key is heard at every blank and every byte of a comment. On
// the console it is not: an interrupt pressed while the top level waits for
// input is dropped there, and the console hears the key itself.
int skipBlanks(Stream& s) {
  for (;;) {
    if (!s.console) pollInterrupt();
    int c = getByte(s);
    if (c == ';') {
      do {
        if (!s.console) pollInterrupt();
        c = getByte(s);
      } while (c != '\n' && c != '\r' && c != endOfInput);
      if (c == endOfInput) return endOfInput;
      continue;
    }
    if (!isWhitespace(c)) return c;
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
// character, and returns the Integer, Real, NIL or Symbol it denotes. Kept
// out of line so that its buffers are not part of every nesting level.
[[gnu::noinline]] Cell readAtom(Stream& s) {
  int c = getByte(s);
  if (c == '#') {
    if (getByte(s) == '\\') {
      const int code = getByte(s);
      if (code != endOfInput) return makeInteger(code);
    }
    raiseError(errIllegalReadMacro);
  }

  char token[tokenCapacity];
  std::size_t length = 0;
  while (c != endOfInput && !isWhitespace(c) && c != '(' && c != ')' && c != ';') {
    if (c == '\\') {
      c = getByte(s);
      if (c == endOfInput) raiseError(errEofAfterEscape);
    }
    token[length++] = static_cast<char>(static_cast<unsigned char>(c));
    if (length == tokenCapacity) raiseError(errTokenTooLong);
    c = getByte(s);
  }
  ungetByte(s, c);
  token[length] = 0;

  // A backslash keeps a character from ending the token, not from being
  // upper-cased.
  for (std::size_t i = 0; i < length; ++i) {
    if (token[i] >= 'a' && token[i] <= 'z') token[i] = static_cast<char>(token[i] - 'a' + 'A');
  }

  const Number number = parseNumber(token, length);
  if (number.kind == NumberKind::Integer) return makeInteger(number.integer);
  if (number.kind == NumberKind::Real) return makeReal(number.real);
  if (length == 3 && std::memcmp(token, "NIL", 3) == 0) return NIL;
  return findOrIntern(token, length);
}

// Called after the opening double quote; the text grows in the newest
// block of the string heap.
[[gnu::noinline]] Cell readString(Stream& s) {
  Cell string = makeString(0);
  GcRoot stringRoot(string);
  for (;;) {
    int c = getByte(s);
    if (c == endOfInput) raiseError(errEofInString);
    if (c < 32) raiseError(errIllegalStringChar);
    if (c == '"') {
      appendStringByte(string, 0);
      return string;
    }
    if (c == '\\') {
      c = getByte(s);
      if (c == endOfInput) raiseError(errEofInString);
      if (c == 0) raiseError(errIllegalStringChar);  // a text ends at its zero byte
      if (c == 'n') c = '\n';
      if (c == 'r') c = '\r';
    }
    appendStringByte(string, static_cast<std::uint8_t>(c));
  }
}

Cell readObject(Stream& s);

// Called after "(": reads the elements up to and including the matching ")".
Cell readList(Stream& s) {
  Cell head = NIL;
  Cell tail = NIL;
  GcRoot headRoot(head);
  GcRoot tailRoot(tail);
  for (;;) {
    int c = skipBlanks(s);
    if (c == endOfInput) raiseError(errEofInList);
    if (c == ')') return head;
    ungetByte(s, c);
    const Cell element = readObject(s);
    if (element == symDot) {
      // Only skipBlanks follows, which allocates nothing.
      const Cell last = readObject(s);
      c = skipBlanks(s);
      if (c == endOfInput) raiseError(errEofInList);
      if (c != ')') raiseError(errMissingClose);
      if (tail == NIL) return last;
      setCdr(tail, last);
      return head;
    }
    const Cell pair = makeCons(element, NIL);
    if (tail == NIL) {
      head = pair;
    } else {
      setCdr(tail, pair);
    }
    tail = pair;
  }
}

Cell readObject(Stream& s) {
  checkNativeStack();
  const int c = skipBlanks(s);
  switch (c) {
    case '"':
      return readString(s);
    case '\'': {
      const Cell quoted = readObject(s);
      // Two statements: symQuote must be read after the inner allocation.
      const Cell rest = makeCons(quoted, NIL);
      return makeCons(symQuote, rest);
    }
    case '(':
      return readList(s);
    case ')':
      raiseError(errUnexpectedClose);
    case endOfInput:
      return symEof;
    default:
      ungetByte(s, c);
      return readAtom(s);
  }
}
}  // namespace

Cell readCell(Stream& s) {
  // The form begins at its first byte after blanks and comments (for the
  // end of input, where the input ends).
  const int c = skipBlanks(s);
  s.formLine = s.line;
  if (c == endOfInput) return symEof;
  ungetByte(s, c);
  return readObject(s);
}
