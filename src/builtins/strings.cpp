// The string built-ins: STRLEN, CONCAT, SUBSTRING, SYMBOL, STRING, CHARS,
// the three comparisons and TOKEN.
//
// N.B. Every allocation here (makeString, makeInteger, makeCons, intern) may
// move the cells and the string texts. Arguments are read again from their
// slots after each allocation, and a text pointer from stringText or
// symbolName is never kept across one. A name handed to intern is first
// copied into a buffer of our own.
#include <cstdlib>
#include <cstring>
#include <string>

#include "builtins/builtins.h"

namespace {
// STRING builds its text, and TOKEN its word, in a buffer of this size, so
// such a text holds at most 39 characters.
constexpr std::size_t workBufferSize = 40;
constexpr std::size_t maxWorkText = workBufferSize - 1;

std::size_t textLength(Cell s) { return std::strlen(stringText(s)); }

// A new String holding `length` bytes of the string in `args[slot]` from
// byte `from` on.
Cell copyOfText(Cell* args, int slot, std::size_t from, std::size_t length) {
  const Cell result = makeString(length + 1);
  char* text = stringText(result);
  if (length != 0) std::memcpy(text, stringText(args[slot]) + from, length);
  text[length] = 0;
  return result;
}

// Compares the texts of the two string arguments as unsigned bytes; error 8
// for an argument that is not a string.
int compareStrings(Cell* args) {
  stringArgument(args[0]);
  stringArgument(args[1]);
  return std::strcmp(stringText(args[0]), stringText(args[1]));
}

bool isWhitespace(unsigned char c) { return (c >= 9 && c <= 13) || c == ' '; }
bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The end of the number that starts with a digit at `text`: digits with at
// most one decimal point, then optionally an exponent marker, a sign and
// digits. `valueEnd` is set to the end of the part that gives the value: an
// exponent marker without digits counts as exponent zero.
std::size_t scanNumber(const unsigned char* text, std::size_t& valueEnd) {
  std::size_t i = 0;
  while (isDigit(text[i])) ++i;
  if (text[i] == '.') {
    ++i;
    while (isDigit(text[i])) ++i;
  }
  valueEnd = i;
  if (text[i] == 'e' || text[i] == 'E') {
    ++i;
    if (text[i] == '+' || text[i] == '-') ++i;
    const std::size_t digits = i;
    while (isDigit(text[i])) ++i;
    if (i > digits) valueEnd = i;
  }
  return i;
}

const unsigned char* bytesOf(Cell s) {
  return reinterpret_cast<const unsigned char*>(stringText(s));
}
}  // namespace

Cell subrStrlen(int, Cell* args) {
  return makeInteger(static_cast<std::int32_t>(textLength(stringArgument(args[0], errProgrammed))));
}

Cell subrConcat(int, Cell* args) {
  stringArgument(args[0]);
  stringArgument(args[1]);
  const std::size_t lengthA = textLength(args[0]);
  const std::size_t lengthB = textLength(args[1]);
  const Cell result = makeString(lengthA + lengthB + 1);
  char* text = stringText(result);
  std::memcpy(text, stringText(args[0]), lengthA);
  std::memcpy(text + lengthA, stringText(args[1]), lengthB);
  text[lengthA + lengthB] = 0;
  return result;
}

Cell subrSubstring(int count, Cell* args) {
  stringArgument(args[0]);
  integerArgument(args[1]);
  if (count == 3) integerArgument(args[2]);

  const std::size_t total = textLength(args[0]);
  const std::int32_t startValue = integerValue(args[1]);
  const std::size_t start = startValue < 0 ? 0 : static_cast<std::size_t>(startValue);
  // A start at or beyond the end leaves nothing to take.
  std::size_t length = start < total ? total - start : 0;
  if (count == 3) {
    const std::int32_t wanted = integerValue(args[2]);
    if (wanted > 0 && static_cast<std::size_t>(wanted) < length) {
      length = static_cast<std::size_t>(wanted);
    }
  }
  return copyOfText(args, 0, length == 0 ? 0 : start, length);
}

Cell subrSymbol(int, Cell* args) {
  stringArgument(args[0]);
  const std::size_t length = textLength(args[0]);
  if (length > maxNameLength) raiseError(errNameTooLong);
  char name[maxNameLength];
  std::memcpy(name, stringText(args[0]), length);
  return findOrIntern(name, length);
}

Cell subrString(int, Cell* args) {
  const Cell x = args[0];
  if (x == NIL) return makeStringFrom("nil", 3);

  char buffer[workBufferSize];
  std::size_t length = 0;
  switch (typeByte(x)) {
    case Symbol: {
      length = symbolNameLength(x);
      const Cell result = makeString(length + 1);
      char* text = stringText(result);
      if (length != 0) std::memcpy(text, symbolName(args[0]), length);
      text[length] = 0;
      return result;
    }
    case Integer:
    case Real: {
      const int n = typeByte(x) == Integer ? formatInteger(buffer, sizeof buffer, integerValue(x))
                                           : formatReal(buffer, sizeof buffer, realValue(x));
      if (n < 0 || static_cast<std::size_t>(n) > maxWorkText) raiseError(errStringTooLong);
      length = static_cast<std::size_t>(n);
      break;
    }
    case Cons: {
      Cell list = x;
      while (isCons(list)) {
        const Cell element = car(list);
        if (!isInteger(element)) raiseError(errIllegalAscii);
        const std::int32_t code = integerValue(element);
        if (code < 1 || code > 255) raiseError(errIllegalAscii);
        buffer[length++] = static_cast<char>(static_cast<unsigned char>(code));
        if (length == workBufferSize) raiseError(errStringTooLong);
        list = cdr(list);
      }
      // A list ending in an atom other than NIL: that atom is no code.
      if (list != NIL) raiseError(errIllegalAscii);
      break;
    }
    default:
      raiseError(errSymbolNumberOrList);
  }
  return makeStringFrom(buffer, length);
}

Cell subrChars(int, Cell* args) {
  stringArgument(args[0]);
  Cell result = NIL;
  GcRoot resultRoot(result);
  for (std::size_t i = textLength(args[0]); i > 0; --i) {
    const Cell code = makeInteger(bytesOf(args[0])[i - 1]);
    result = makeCons(code, result);
  }
  return result;
}

Cell subrStringEq(int, Cell* args) { return truth(compareStrings(args) == 0); }
Cell subrStringGt(int, Cell* args) { return truth(compareStrings(args) > 0); }
Cell subrStringLt(int, Cell* args) { return truth(compareStrings(args) < 0); }

Cell subrToken(int, Cell* args) {
  stringArgument(args[0]);

  const unsigned char* text = bytesOf(args[0]);
  std::size_t start = 0;
  while (isWhitespace(text[start])) ++start;
  if (text[start] == 0) return NIL;

  Cell token = NIL;
  std::size_t consumed = 0;
  if (isLetter(text[start])) {
    char word[workBufferSize];
    std::size_t length = 0;
    while (length < maxWorkText && (isLetter(text[start + length]) || isDigit(text[start + length]))) {
      const unsigned char c = text[start + length];
      word[length++] = static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    }
    consumed = start + length;
    // The reader gives NIL for this word; TOKEN answers end of input so
    // that NIL can keep meaning "no token left".
    if (length == 3 && std::memcmp(word, "NIL", 3) == 0) {
      token = symEof;
    } else {
      token = findOrIntern(word, length);
    }
  } else if (isDigit(text[start])) {
    std::size_t valueEnd = 0;
    const std::size_t end = scanNumber(text + start, valueEnd);
    const std::string digits(reinterpret_cast<const char*>(text + start), valueEnd);
    consumed = start + end;
    token = makeReal(std::strtod(digits.c_str(), nullptr));
  } else {
    const char c = static_cast<char>(text[start]);
    consumed = start + 1;
    token = makeStringFrom(&c, 1);
  }

  // The allocation above may have moved the text: find it again.
  char* rest = stringText(args[0]);
  std::memmove(rest, rest + consumed, std::strlen(rest + consumed) + 1);
  return token;
}
