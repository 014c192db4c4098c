// The printer: cells to text, in the escaped or the plain style, and the two
// number formats set by INTEGER-FORMAT and FLOAT-FORMAT.
//
// Printing allocates nothing, so callers may print unprotected references.
// The elements of a list are walked in a loop; only nesting recurses, with
// a native stack check per level. Circular structure is cut short with
// "...": a cdr chain that loops is found with a tortoise-and-hare walk and
// printed once round, and a list met again inside itself is written as
// "..." in place of a second copy.
//
// Bytes go straight into the stream's buffer with the unlocked stdio
// operations (one thread writes). Integers in the default format, and in
// every format that only writes the decimal digits, are converted here;
// other formats go to the printf family. A format's kind is worked out when
// it is set, not for every number.
#include <cstdint>
#include <cstdio>

#include "io/io.h"

char integerFormat[16] = "%1ld";
char floatFormat[16] = "%#1.8lg";

namespace {
// ---------------------------------------------------------------------------
// Formats
//
// A format is accepted when, besides ordinary characters and "%%", it holds
// at most one conversion, and that conversion is of its own kind: for
// integers d i o u x X with flags from "-+ #0", a width and a precision
// written as digits, and a length hh, h, l or ll; for reals e E f F g G a A
// with the same flags, width and precision and an optional l. The kind of
// argument the conversion consumes decides the C type the value is passed
// as, so a format can read nothing but that one value.
enum class FormatArgument { None, Int, UnsignedInt, Long, UnsignedLong, LongLong, UnsignedLongLong,
                            Double, Refused };

bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

FormatArgument classifyFormat(const char* format, bool real) {
  FormatArgument argument = FormatArgument::None;
  const char* p = format;
  while (*p != 0) {
    if (*p++ != '%') continue;
    if (*p == '%') {
      ++p;
      continue;
    }
    if (argument != FormatArgument::None) return FormatArgument::Refused;  // a second conversion
    bool alternate = false;
    for (; isFlag(*p); ++p) alternate = alternate || *p == '#';
    while (isDigit(*p)) ++p;
    if (*p == '.') {
      ++p;
      while (isDigit(*p)) ++p;
    }
    if (real) {
      if (*p == 'l') ++p;
      switch (*p) {
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
          argument = FormatArgument::Double;
          break;
        default:
          return FormatArgument::Refused;
      }
    } else {
      int longs = 0;  // -1 for h or hh
      if (p[0] == 'h') {
        longs = -1;
        p += p[1] == 'h' ? 2 : 1;
      } else if (p[0] == 'l') {
        longs = p[1] == 'l' ? 2 : 1;
        p += longs;
      }
      bool isSigned;
      switch (*p) {
        case 'd': case 'i':
          isSigned = true;
          break;
        case 'u':
          isSigned = false;
          break;
        case 'o': case 'x': case 'X':
          isSigned = false;
          alternate = false;  // "#" is meaningful for these
          break;
        default:
          return FormatArgument::Refused;
      }
      // "#" has no defined meaning with d, i and u.
      if (alternate) return FormatArgument::Refused;
      if (longs == 2) {
        argument = isSigned ? FormatArgument::LongLong : FormatArgument::UnsignedLongLong;
      } else if (longs == 1) {
        argument = isSigned ? FormatArgument::Long : FormatArgument::UnsignedLong;
      } else {
        argument = isSigned ? FormatArgument::Int : FormatArgument::UnsignedInt;
      }
    }
    ++p;
  }
  return argument;
}

// The printf family called with a format that classifyFormat accepted and a
// value of the type it consumes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <typename T>
int writeFormatted(std::FILE* out, const char* format, T value) {
  return std::fprintf(out, format, value);
}
template <typename T>
int formatFormatted(char* buffer, std::size_t size, const char* format, T value) {
  return std::snprintf(buffer, size, format, value);
}
#pragma GCC diagnostic pop

// What a format was found to be, kept with the text it was worked out for:
// the formats are process-wide arrays that can be written directly, so the
// kind is used only while the text is still the same.
struct FormatKind {
  char text[16] = {};  // no format begins with a zero byte: never the same at first
  FormatArgument argument = FormatArgument::Refused;
  bool decimal = false;  // writes the value's decimal digits and nothing else
};
FormatKind integerKind;
FormatKind realKind;

// "%d", "%i" with an optional width of 1 and an optional l or ll: the value
// in decimal, a minus sign in front when it is negative.
bool isPlainDecimal(const char* format) {
  const char* p = format;
  if (*p++ != '%') return false;
  if (*p == '1') ++p;
  if (*p == 'l') ++p;
  if (*p == 'l') ++p;
  if (*p != 'd' && *p != 'i') return false;
  return p[1] == 0;
}

void describeFormat(FormatKind& kind, const char (&format)[16], bool real) {
  std::memcpy(kind.text, format, sizeof kind.text);
  kind.argument = classifyFormat(format, real);
  kind.decimal = !real && isPlainDecimal(format);
}

inline const FormatKind& formatKind(FormatKind& kind, const char (&format)[16], bool real) {
  if (std::memcmp(kind.text, format, sizeof kind.text) != 0) [[unlikely]] {
    describeFormat(kind, format, real);
  }
  return kind;
}

// "00" to "99": two digits at a time.
struct DigitPairs {
  char text[200] = {};
};
constexpr DigitPairs makeDigitPairs() {
  DigitPairs t;
  for (int i = 0; i < 100; ++i) {
    t.text[2 * i] = static_cast<char>('0' + i / 10);
    t.text[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}
constexpr DigitPairs digitPairs = makeDigitPairs();

// Writes the decimal digits of `value`, and a minus sign when it is
// negative, so that they end just before `end`; returns where they begin.
inline char* decimalDigits(std::int32_t value, char* end) {
  const auto u = static_cast<std::uint32_t>(value);
  std::uint32_t magnitude = value < 0 ? 0u - u : u;
  while (magnitude >= 100) {
    const std::uint32_t pair = magnitude % 100;
    magnitude /= 100;
    end -= 2;
    std::memcpy(end, digitPairs.text + 2 * pair, 2);
  }
  if (magnitude >= 10) {
    end -= 2;
    std::memcpy(end, digitPairs.text + 2 * magnitude, 2);
  } else {
    *--end = static_cast<char>('0' + magnitude);
  }
  if (value < 0) *--end = '-';
  return end;
}
constexpr std::size_t decimalSpace = 12;  // "-2147483648" and one more

// Where long has 32 bits (WebAssembly), an unsigned format for long is used
// as the one for long long, which has the 64 bits long has elsewhere: "lu"
// and "lx" of -1 print the same everywhere. The format's first "l" is
// doubled in `widened`.
[[maybe_unused]] const char* widenedLongFormat(const char* format, char (&widened)[sizeof integerFormat + 1]) {
  std::size_t out = 0;
  bool doubled = false;
  bool inConversion = false;
  for (const char* p = format; *p != 0 && out + 2 < sizeof widened; ++p) {
    widened[out++] = *p;
    if (*p == '%') {
      inConversion = !inConversion;  // "%%" is a percent sign
    } else if (inConversion && *p == 'l' && !doubled) {
      widened[out++] = 'l';
      doubled = true;
    } else if (inConversion && std::strchr("diuoxX", *p) != nullptr) {
      inConversion = false;
    }
  }
  widened[out] = 0;
  return widened;
}

// Calls emit with the value converted to the C type the integer format
// consumes. A format that was stored without being checked is not used.
template <typename Emit>
int withIntegerArgument(const FormatKind& kind, std::int32_t value, Emit emit) {
  switch (kind.argument) {
    case FormatArgument::None:
    case FormatArgument::Int:
      return emit(integerFormat, static_cast<int>(value));
    case FormatArgument::UnsignedInt:
      return emit(integerFormat, static_cast<unsigned int>(value));
    case FormatArgument::Long:
      return emit(integerFormat, static_cast<long>(value));
    case FormatArgument::UnsignedLong:
      if constexpr (sizeof(long) < sizeof(long long)) {
        char widened[sizeof integerFormat + 1];
        return emit(widenedLongFormat(integerFormat, widened),
                    static_cast<unsigned long long>(static_cast<long long>(value)));
      }
      return emit(integerFormat, static_cast<unsigned long>(static_cast<long>(value)));
    case FormatArgument::LongLong:
      return emit(integerFormat, static_cast<long long>(value));
    case FormatArgument::UnsignedLongLong:
      return emit(integerFormat, static_cast<unsigned long long>(static_cast<long long>(value)));
    case FormatArgument::Double:
    case FormatArgument::Refused:
      break;
  }
  return emit("%ld", static_cast<long>(value));
}

template <typename Emit>
int withRealArgument(double value, Emit emit) {
  switch (formatKind(realKind, floatFormat, true).argument) {
    case FormatArgument::None:
    case FormatArgument::Double:
      return emit(floatFormat, value);
    default:
      return emit("%#1.8g", value);
  }
}

// Builds "%" and the first `limit` characters of `text` into `format`.
void cutFormat(char (&format)[16], const char* text, std::size_t limit) {
  format[0] = '%';
  std::size_t n = 0;
  while (n < limit && text[n] != 0) {
    format[n + 1] = text[n];
    ++n;
  }
  format[n + 1] = 0;
}

bool setFormat(const char* text, char (&format)[16], FormatKind& kind, std::size_t limit, bool real) {
  char candidate[16] = {};
  cutFormat(candidate, text, limit);
  FormatKind candidateKind;
  describeFormat(candidateKind, candidate, real);
  if (candidateKind.argument == FormatArgument::Refused) return false;
  std::memcpy(format, candidate, sizeof candidate);
  kind = candidateKind;
  return true;
}

// ---------------------------------------------------------------------------
// Writing

inline void put(std::FILE* out, char c) { putc_unlocked(static_cast<unsigned char>(c), out); }

// Room left in the stream's buffer for bytes copied there directly. With
// glibc the buffer pointers are public, for the inline putc_unlocked: a run
// that fits is copied there as that stores one byte. A line-buffered stream
// (a terminal) keeps no room, so that each of its bytes goes through the
// library, which writes every line as it ends. Elsewhere: no room.
[[maybe_unused]] inline std::size_t bufferRoom(std::FILE* out) {
#if defined(__GLIBC__)
  if (out->_IO_write_ptr != nullptr) return static_cast<std::size_t>(out->_IO_write_end - out->_IO_write_ptr);
#endif
  (void)out;
  return 0;
}

inline void putBytes(std::FILE* out, const char* bytes, std::size_t n) {
#if defined(__GLIBC__)
  if (bufferRoom(out) >= n) {
    std::memcpy(out->_IO_write_ptr, bytes, n);
    out->_IO_write_ptr += n;
    return;
  }
#endif
  if (n <= 16) {
    for (std::size_t i = 0; i < n; ++i) put(out, bytes[i]);
  } else {
    fwrite_unlocked(bytes, 1, n, out);
  }
}

// Up to 16 bytes, from a place where 16 bytes can be read: with room for
// 16 in the buffer, they are copied as one block of that size (what lies
// beyond the n bytes is overwritten by the next output).
inline void putShort(std::FILE* out, const char* bytes, std::size_t n) {
#if defined(__GLIBC__)
  if (bufferRoom(out) >= 16) {
    std::memcpy(out->_IO_write_ptr, bytes, 16);
    out->_IO_write_ptr += n;
    return;
  }
#endif
  putBytes(out, bytes, n);
}

inline void putText(std::FILE* out, const char* text) { fputs_unlocked(text, out); }

inline void writeInteger(std::int32_t value, std::FILE* out) {
  const FormatKind& kind = formatKind(integerKind, integerFormat, false);
  if (kind.decimal) [[likely]] {
    // The digits end in the middle, so that 16 bytes can be read from
    // where they begin.
    char digits[2 * 16] = {};
    char* const end = digits + 16;
    const char* start = decimalDigits(value, end);
    putShort(out, start, static_cast<std::size_t>(end - start));
    return;
  }
  withIntegerArgument(kind, value, [out](const char* format, auto v) { return writeFormatted(out, format, v); });
}

// ---------------------------------------------------------------------------
// Cells

// The bytes that the escaped style writes with a backslash in front
// (whitespace, "(", ")" and ";"); a single quote needs one only as the
// first byte.
struct EscapeTable {
  bool escaped[256] = {};
};
constexpr EscapeTable makeEscapeTable() {
  EscapeTable t;
  for (int c = 0; c < 256; ++c) t.escaped[c] = c == ' ' || (c >= 9 && c <= 13) || c == '(' || c == ')' || c == ';';
  return t;
}
constexpr EscapeTable escapeTable = makeEscapeTable();

void writeSymbol(Cell symbol, std::FILE* out, bool plain) {
  const std::size_t length = symbolNameLength(symbol);
  const char* name = symbolName(symbol);
  if (plain) {
    putBytes(out, name, length);
    return;
  }
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (escapeTable.escaped[c] || (i == 0 && c == '\'')) put(out, '\\');
    put(out, static_cast<char>(c));
  }
}

void* tableIndexAsPointer(std::uint32_t index) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(index));
}

// The lists being printed, from the outermost to the one being written now:
// one record per nesting level, on the native stack, linked into a fixed
// table of chains by the list's reference. A list met again while it is
// being printed contains itself; entering it would never end. Comparing
// with every enclosing list, not with a sample of them, is what guarantees
// that printing ends: the depth can then never exceed the number of
// distinct pairs. A chain's head is always its innermost record, as levels
// are entered and left in stack order, so leaving one is a single store.
constexpr unsigned levelTableBits = 16;
struct Level;
Level* levelTable[1u << levelTableBits];

unsigned levelSlot(Cell list) {
  return (cellOffset(list) * 2654435761u) >> (32 - levelTableBits);
}

struct Level {
  Cell list;
  unsigned slot;
  Level* sameSlot;
  explicit Level(Cell c) : list(c), slot(levelSlot(c)), sameSlot(levelTable[slot]) {
    levelTable[slot] = this;
  }
  ~Level() { levelTable[slot] = sameSlot; }  // also when an error unwinds
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;
};

bool isBeingPrinted(Cell list) {
  for (const Level* l = levelTable[levelSlot(list)]; l != nullptr; l = l->sameSlot) {
    if (l->list == list) return true;
  }
  return false;
}

void printList(Cell list, std::FILE* out, bool plain);

void printElement(Cell c, std::FILE* out, bool plain) {
  if (isAtom(c)) {
    // Integers, the elements of most long lists, without the call.
    if (typeByte(c) == Integer) {
      writeInteger(integerValue(c), out);
    } else {
      patom(c, out, plain);
    }
    return;
  }
  checkNativeStack();
  if (isBeingPrinted(c)) {
    putText(out, "...");
    return;
  }
  const Level level(c);
  printList(c, out, plain);
}

// Writes a list in parentheses; elements are separated by one space, and a
// final atom other than NIL follows " . ". A cdr chain that comes back to a
// pair already printed ends after one round with " ...".
void printList(Cell list, std::FILE* out, bool plain) {
  put(out, '(');
  Cell pair = list;
  std::size_t index = 0;
  Cell hare = pair;  // at index 2 * index while it runs
  bool hareRunning = true;
  Cell loopEntry = NIL;  // the first pair of the cycle, once found
  std::size_t entryIndex = 0;
  for (;;) {
    pollInterrupt();
    printElement(car(pair), out, plain);
    const Cell next = cdr(pair);
    if (!isCons(next)) {
      if (next != NIL) {
        putText(out, " . ");
        patom(next, out, plain);
      }
      break;
    }
    pair = next;
    ++index;
    if (hareRunning) {
      hare = cdr(hare);
      if (isCons(hare)) hare = cdr(hare);
      if (!isCons(hare)) {
        hareRunning = false;  // the chain ends: no cycle
      } else if (hare == pair) {
        // They meet `index` pairs from the start, a multiple of the cycle's
        // length; walking on from the head and from here in step, the two
        // cursors meet at the cycle's first pair.
        hareRunning = false;
        Cell a = list;
        Cell b = pair;
        while (a != b) {
          a = cdr(a);
          b = cdr(b);
          ++entryIndex;
        }
        loopEntry = a;
      }
    }
    if (pair == loopEntry && index > entryIndex) {
      putText(out, " ...");
      break;
    }
    put(out, ' ');
  }
  put(out, ')');
}
}  // namespace

Cell pcell(Cell c, std::FILE* out, bool plain) {
  if (isAtom(c)) return patom(c, out, plain);
  checkNativeStack();
  const Level level(c);
  printList(c, out, plain);
  return c;
}

Cell patom(Cell c, std::FILE* out, bool plain) {
  if (c == NIL) {
    putText(out, "NIL");
    return c;
  }
  switch (typeByte(c)) {
    case Cons:
      raiseError(errListToPatom);
    case Symbol:
      writeSymbol(c, out, plain);
      break;
    case String:
      if (!plain) put(out, '"');
      putText(out, stringText(c));
      if (!plain) put(out, '"');
      break;
    case Integer:
      writeInteger(integerValue(c), out);
      break;
    case Real:
      withRealArgument(realValue(c), [out](const char* format, auto value) {
        return writeFormatted(out, format, value);
      });
      break;
    case Subr:
      std::fprintf(out, "Subr#%p", tableIndexAsPointer(nativeIndex(c)));
      break;
    case Fsubr:
      std::fprintf(out, "FSubr#%p", tableIndexAsPointer(nativeIndex(c)));
      break;
    case File:
      std::fprintf(out, "File#%p", tableIndexAsPointer(fileIndex(c)));
      break;
    default:
      break;
  }
  return c;
}

int formatInteger(char* buffer, std::size_t size, std::int32_t value) {
  const FormatKind& kind = formatKind(integerKind, integerFormat, false);
  if (kind.decimal) {
    // As snprintf: as much as fits with its zero byte; the full length.
    char digits[decimalSpace];
    const char* start = decimalDigits(value, digits + decimalSpace);
    const auto n = static_cast<std::size_t>(digits + decimalSpace - start);
    if (size != 0) {
      const std::size_t kept = n < size ? n : size - 1;
      std::memcpy(buffer, start, kept);
      buffer[kept] = 0;
    }
    return static_cast<int>(n);
  }
  return withIntegerArgument(kind, value, [buffer, size](const char* format, auto v) {
    return formatFormatted(buffer, size, format, v);
  });
}

int formatReal(char* buffer, std::size_t size, double value) {
  return withRealArgument(value, [buffer, size](const char* format, auto v) {
    return formatFormatted(buffer, size, format, v);
  });
}

bool integerFormatIsSafe(const char* format) {
  return format[0] == '%' && classifyFormat(format, false) != FormatArgument::Refused;
}

bool realFormatIsSafe(const char* format) {
  return format[0] == '%' && classifyFormat(format, true) != FormatArgument::Refused;
}

bool setIntegerFormat(const char* text) { return setFormat(text, integerFormat, integerKind, 8, false); }

bool setFloatFormat(const char* text) { return setFormat(text, floatFormat, realKind, 9, true); }
