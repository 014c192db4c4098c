// The report of an error that reached a catcher of the top layer, the line
// that names its culprit, and the built-ins ERROR, ERRORSET and BACKTRACE.
#include <cstdio>
#include <algorithm>
#include <string_view>
#include <vector>

#include "eval/eval.h"

int interruptsSincePrompt = 0;

void reportError(std::int32_t code, const std::optional<std::string>& message) {
  // The text is not copied: it may be as large as the string heap.
  const std::string fallback = message ? std::string() : errorMessage(code);
  const std::string& text = message ? *message : fallback;
  if (code > 0) {
    std::fputs("\nError: ", stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputs("\n", stdout);
    // Only a corrupted binding frame can raise an error here (printing
    // stops at its own errors): a fatal one, reported where it is raised,
    // or given to the caller when fatal errors unwind.
    printBacktrace(stdout);
    discardConsoleLine();
    return;
  }
  if (code < 0) reportFatalError(code, message);
  // Code 0 ends the program; its text, if it has one, is written first.
  if (message) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputs("\n", stdout);
  }
  exitInterpreter(0);
}

Cell subrError(int count, Cell* args) {
  const Cell first = args[0];
  if (count == 1 && isInteger(first)) raiseError(integerValue(first));
  if (first != NIL && !isString(first)) raiseError(errStringExpected);
  std::optional<std::string> text;
  if (first != NIL) text = std::string(stringText(first));
  if (count == 2) {
    if (!isInteger(args[1])) raiseError(errIntegerExpected);
    raiseError(Error{integerValue(args[1]), std::move(text)});
  }
  raiseError(Error{errProgrammed, std::move(text)});
}

Cell fsubrErrorset(Cell args) {
  GcRoot* const savedChain = gcRootChain;
  Cell* const savedFrame = currentFrame;
  std::int32_t code;
  try {
    return evalList(args);
  } catch (const Error& e) {
    if (e.code < 0) throw;
    if (e.code == errInterrupt && ++interruptsSincePrompt >= interruptsThroughErrorset) throw;
    code = e.code;
  }
  restoreGcRootChain(savedChain);
  while (currentFrame != savedFrame) popFrame();
  return makeInteger(code);
}

Cell subrBacktrace(int, Cell* args) {
  if (!isInteger(args[0])) raiseError(errIntegerExpected);
  backtraceCount = integerValue(args[0]);
  return args[0];
}

// ---------------------------------------------------------------------------
// The culprit line

namespace {
// A stream that keeps the first `limit` + 1 bytes written to it and counts
// the rest away, so that printing a huge value costs no memory.
struct ShortText {
  std::string text;
  std::size_t limit;
};

ssize_t keepShort(void* cookie, const char* bytes, std::size_t size) {
  auto* kept = static_cast<ShortText*>(cookie);
  const std::size_t room = kept->limit + 1 - std::min(kept->text.size(), kept->limit + 1);
  kept->text.append(bytes, std::min(room, size));
  return static_cast<ssize_t>(size);
}

// The function of an application frame's form: its symbol's value, or the
// function position itself when it is no symbol.
Cell functionOf(Cell form) {
  const Cell head = car(form);
  return isSymbol(head) ? symbolValue(head) : head;
}

// The name a culprit line gives the function of `form`.
std::string functionName(Cell form) {
  const Cell head = car(form);
  if (isSymbol(head)) return std::string(symbolName(head), symbolNameLength(head));
  return printedShort(head, 60);
}

// True when `list` holds exactly n elements and ends in NIL (it may be
// circular: at most n + 1 pairs are looked at).
bool hasLength(Cell list, unsigned n) {
  for (; n > 0; --n) {
    if (!isCons(list)) return false;
    list = cdr(list);
  }
  return list == NIL;
}

bool isLambdaExpression(Cell c) { return isCons(c) && car(c) == symLambda && isCons(cdr(c)); }

std::string listOfValues(const std::string& head, const Cell* values, unsigned count) {
  std::string line = head + " given ";
  if (count == 0) return line + "no arguments";
  for (unsigned i = 0; i < count; ++i) {
    if (i != 0) line += ", ";
    line += printedShort(values[i]);
  }
  return line;
}

std::string illegalFunctionLine(Cell form) {
  const Cell head = car(form);
  const std::string shown = printedShort(form);
  if (head == symLambda) return shown + ": a lambda expression is data and must be quoted: '(LAMBDA ...)";
  const bool known = form == illegalFunctionForm && illegalFunctionCollection == collectionCount;
  if (!known) return shown + ": not a function application";
  const Cell value = illegalFunctionValue;
  if (isSymbol(head) && value == symUndefined) return shown + ": " + functionName(form) + " is undefined";
  std::string line = shown + ": the function position evaluated to " + printedShort(value);
  if (isCons(value)) line += ", which is not a lambda expression";
  return line;
}

// The topmost frame that holds a form: LET and SLET push frames without one.
const Cell* culpritFrame() {
  if (lispStackTop == lispStackBase) return nullptr;
  for (const Cell* f = currentFrame;; f = previousFrame(const_cast<Cell*>(f))) {
    if (frameForm(f) != NIL) return isCons(frameForm(f)) ? f : nullptr;
    if (frameLink(f) == 0) return nullptr;
  }
}
}  // namespace

std::string printedShort(Cell value, std::size_t limit) {
  ShortText kept{std::string(), limit};
  cookie_io_functions_t functions{};
  functions.write = keepShort;
  std::FILE* out = fopencookie(&kept, "w", functions);
  if (out == nullptr) return "...";
  try {
    pcell(value, out, false);
  } catch (const Error&) {
    // An interrupt stops the printing; what was written stands.
  }
  std::fclose(out);
  if (kept.text.size() > limit) {
    kept.text.resize(limit);
    kept.text += "...";
  }
  return kept.text;
}

std::string describeCulprit(std::int32_t code) {
  if (code <= 0 || code == errInterrupt || (code >= errEofAfterEscape && code != errListToPatom)) return {};
  const Cell* frame = culpritFrame();
  if (frame == nullptr) return {};
  const Cell form = frameForm(frame);
  if (code == errIllegalFunction && frameKind(frame) == argumentFrame && frameCount(frame) == 0) {
    return illegalFunctionLine(form);
  }
  const Cell fn = functionOf(form);
  const unsigned count = frameCount(frame);
  const Cell* slots = frameSlots(frame);
  if (frameKind(frame) == argumentFrame && isSubr(fn)) {
    if (nativeFunctions[nativeIndex(fn)].subr == subrError) return {};  // the program's own error
    if (!hasLength(cdr(form), count)) return "in " + printedShort(form);
    return listOfValues(functionName(form), slots, count);
  }
  if (frameKind(frame) == argumentFrame && isFsubr(fn)) return "in " + printedShort(form);
  if (frameKind(frame) == bindingFrame && (code == errArgumentCount || code == errIllegalFormal) &&
      isLambdaExpression(fn)) {
    // A pair bound already holds the argument as its symbol's value; one
    // not bound yet holds it in its second word.
    std::string values;
    for (unsigned i = 0; i < count; ++i) {
      if (i != 0) values += ", ";
      values += printedShort(slots[2 * i] == NIL ? slots[2 * i + 1] : symbolValue(slots[2 * i]));
    }
    return functionName(form) + " given " + (count == 0 ? std::string("no arguments") : values) +
           "; its parameters are " + printedShort(car(cdr(fn)));
  }
  return {};
}

bool triedToLeaveByCall(std::int32_t code) {
  if (code != errIllegalFunction) return false;
  const Cell* frame = culpritFrame();
  if (frame == nullptr) return false;
  const Cell head = car(frameForm(frame));
  if (!isSymbol(head)) return false;
  const std::string_view name(symbolName(head), symbolNameLength(head));
  return name == "EXIT" || name == "QUIT" || name == "BYE";
}

// ---------------------------------------------------------------------------
// The place and the traceback

namespace {
// Calls `visit` with every frame from the current one down to the first
// one at or above `bottom`, innermost first.
template <typename Visit>
void eachFrame(const Cell* bottom, Visit&& visit) {
  if (lispStackTop == lispStackBase) return;
  for (Cell* f = currentFrame; f >= bottom; f = previousFrame(f)) {
    visit(const_cast<const Cell*>(f));
    if (frameLink(f) == 0) break;
  }
}

// True for the frame of a lambda's application: a binding frame with a
// form (LET's has none), or a parameterless lambda's, which binds nothing.
bool isLambdaApplication(const Cell* f) {
  const Cell form = frameForm(f);
  if (!isCons(form)) return false;
  if (frameKind(f) != argumentFrame) return true;
  const Cell fn = functionOf(form);
  return frameCount(f) == 0 && isLambdaExpression(fn) && car(cdr(fn)) == NIL;
}

constexpr std::size_t tracebackEnds = 10;  // calls kept at each end of a long traceback
}  // namespace

bool innermostSourcePlace(const Cell* bottom, std::string& file, std::int32_t& line) {
  std::vector<Cell> forms;
  eachFrame(bottom, [&forms](const Cell* f) {
    if (isCons(frameForm(f))) forms.push_back(frameForm(f));
  });
  const SourcePlaces places(forms);
  for (const Cell form : forms) {
    SourcePlace place;
    if (places.find(form, place)) {
      file = *place.file;
      line = place.line;
      return true;
    }
  }
  return false;
}

std::string describeTraceback() {
  std::vector<Cell> calls;
  eachFrame(lispStackBase, [&calls](const Cell* f) {
    if (isLambdaApplication(f)) calls.push_back(frameForm(f));
  });
  if (calls.empty()) return {};
  const SourcePlaces places(calls);
  std::string text = "Traceback, innermost call first:\n";
  const std::size_t n = calls.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (n > 2 * tracebackEnds && i == tracebackEnds) {
      text += "  ... " + std::to_string(n - 2 * tracebackEnds) + " calls left out ...\n";
      i = n - tracebackEnds;
    }
    const Cell form = calls[i];
    text += "  " + functionName(form);
    SourcePlace place;
    if (places.find(form, place)) text += " at " + *place.file + ":" + std::to_string(place.line);
    text += "\n";
  }
  return text;
}
