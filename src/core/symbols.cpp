// The oblist: 79 bucket chains of symbols linked through their next field.
#include "core/core.h"

Cell oblistBuckets[oblistSize] = {};

unsigned symbolHash(const char* name, std::size_t length) {
  std::uint32_t h = static_cast<std::uint32_t>(length);
  for (std::size_t i = 0; i < length; ++i) {
    // Each byte counts as a signed 8-bit value, sign-extended.
    auto c = static_cast<std::int32_t>(static_cast<std::int8_t>(name[i]));
    h = (h * 5u) ^ static_cast<std::uint32_t>(c);
  }
  return h % oblistSize;
}

Cell findSymbol(const char* name, std::size_t length) {
  if (length > maxNameLength) return NIL;
  const auto size = static_cast<std::uint8_t>(symbolBaseSize + length);
  for (Cell s = oblistBuckets[symbolHash(name, length)]; s != NIL; s = symbolNext(s)) {
    const std::uint8_t* p = cellAddress(s);
    if (p[offSize] == size && std::memcmp(p + offName, name, length) == 0) return s;
  }
  return NIL;
}

Cell intern(const char* name, std::size_t length) {
  if (length > maxNameLength) raiseError(errNameTooLong);
  const unsigned size = symbolBaseSize + static_cast<unsigned>(length);
  std::uint8_t* p = allocCell(cellSpace(size));
  p[offType] = Symbol;
  p[offSize] = static_cast<std::uint8_t>(size);
  storeRef(p + offField0, symUndefined);
  storeRef(p + offField1, NIL);
  const unsigned bucket = symbolHash(name, length);
  storeRef(p + offNext, oblistBuckets[bucket]);
  if (length != 0) std::memcpy(p + offName, name, length);
  Cell s = cellAt(static_cast<std::uint32_t>(p - heapOrigin));
  oblistBuckets[bucket] = s;
  return s;
}

Cell findOrIntern(const char* name, std::size_t length) {
  Cell s = findSymbol(name, length);
  return s != NIL ? s : intern(name, length);
}

namespace {
// Makes a new symbol that is its own value.
Cell internSelfEvaluating(const char* name) {
  const Cell s = intern(name, std::strlen(name));
  setSymbolField(s, s);
  return s;
}
}  // namespace

void makeSpecialSymbols() {
  symUndefined = internSelfEvaluating("*UNDEFINED*");
  symT = internSelfEvaluating("T");
  symLambda = internSelfEvaluating("LAMBDA");
  symDot = internSelfEvaluating(".");
  symEof = internSelfEvaluating("*EOF*");
  symQuote = intern("QUOTE", 5);
}
