// Where the lists read from loaded files began: a table beside the heap,
// outside the cells.
//
// The table holds anchors: each form read from a loaded file, and each
// lambda expression in it. An anchor keeps the line of every list inside
// it, in the order the reader met their opening parentheses, as one byte
// each (the lines passed since the list before) in a pool of bytes, and a
// digest of the lists' shape. The list of a frame is found again, when an
// error is reported, by walking the anchors in that same order; an anchor
// whose lists no longer have the shape they were read with (code altered
// as data) gives no place. So a collection brings only the anchors up to
// date, one for each function and each top-level form, not one for each
// list. The references are weak: an anchor whose list died is dropped.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/io.h"

namespace {
struct Anchor {
  Cell list;
  std::uint32_t file;
  std::uint32_t line;       // the line of the anchor's own list
  std::uint32_t deltas;     // where its lines are in the pool
  std::uint32_t lists;      // lists in it, its own first; 0 while it is read
  std::uint32_t shape;      // the digest of their shape
  std::uint32_t bytes;      // the bytes its lines take in the pool
  std::uint32_t elements;   // the elements of its lists, a bound for the walk
};

// Blocks of a fixed size, so that the table never takes the slack of a
// doubled array.
constexpr std::size_t blockEntries = 512;
std::vector<std::unique_ptr<Anchor[]>> blocks;
std::size_t anchorCount = 0;
// The lines passed from each list to the next, one byte each; 255 is
// followed by the number in four bytes.
// The pool's bytes are not cleared when it grows: every byte is written
// before it is read.
class BytePool {
 public:
  ~BytePool() { std::free(data_); }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::uint8_t* data() { return data_; }
  // Room for `n` more bytes after the end.
  void reserveMore(std::size_t n) {
    if (capacity_ - size_ >= n) return;
    const std::size_t wanted = std::max(size_ + n, capacity_ + capacity_ / 2 + 4096);
    replace(wanted);
  }
  void setSize(std::size_t n) { size_ = n; }
  // Moves the bytes to a block of `capacity` bytes.
  void replace(std::size_t capacity) {
    auto* grown = static_cast<std::uint8_t*>(std::realloc(data_, capacity == 0 ? 1 : capacity));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = grown;
    capacity_ = capacity;
  }
  void clear() {
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};
BytePool pool;
std::size_t deadPoolBytes = 0;
// File numbers name these; number 0 is "not recorded".
std::vector<std::string> fileNames{std::string()};
std::unordered_map<std::string, std::uint32_t> fileNumbers;

constexpr std::uint8_t longDelta = 255;

Anchor& anchorAt(std::size_t i) { return blocks[i / blockEntries][i % blockEntries]; }

// Keeps the pool's bytes in use together once more than half are dead:
// the anchors' lines slide down in the order the anchors have in the pool.
void compactPool() {
  if (deadPoolBytes <= pool.size() / 2 || deadPoolBytes < 4096) return;
  std::vector<std::pair<std::uint32_t, std::size_t>> order;  // (start, anchor)
  order.reserve(anchorCount);
  for (std::size_t i = 0; i < anchorCount; ++i) {
    if (anchorAt(i).lists != 0) order.emplace_back(anchorAt(i).deltas, i);
  }
  std::sort(order.begin(), order.end());
  std::size_t to = 0;
  for (const auto& [start, i] : order) {
    Anchor& a = anchorAt(i);
    const std::size_t n = a.bytes;
    std::memmove(pool.data() + to, pool.data() + start, n);
    a.deltas = static_cast<std::uint32_t>(to);
    to += n;
  }
  pool.setSize(to);
  pool.replace(to + to / 2 + 4096);
  deadPoolBytes = 0;
}

// After a collection: drops the anchors whose lists died and moves the
// others to their lists' new places. While the hook runs, heapOrigin is
// still the origin of the heap just collected, whose old copies carry the
// forwarded bit and the new reference (survivorOf, without its call).
void afterCollection() {
  const std::uint8_t* const from = heapOrigin;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < anchorCount; ++i) {
    const Anchor& a = anchorAt(i);
    const std::uint8_t* old = from + cellOffset(a.list);
    if ((old[offType] & forwardedBit) == 0) {
      deadPoolBytes += a.bytes;
      continue;
    }
    const Cell survivor = loadRef(old + offField0);
    QUORVIN_CHECK(survivor == survivorOf(a.list));
    Anchor& to = anchorAt(kept++);
    to = a;
    to.list = survivor;
  }
  anchorCount = kept;
  blocks.resize((anchorCount + blockEntries - 1) / blockEntries);
  compactPool();
}

void appendAnchor(const Anchor& a) {
  if (anchorCount == blocks.size() * blockEntries) blocks.push_back(std::make_unique<Anchor[]>(blockEntries));
  anchorAt(anchorCount++) = a;
}

// The shape's digest: each list's length weighed by its place in the order.
inline std::uint32_t shapeStep(std::uint32_t index, std::uint32_t length) { return (index + 1) * (length + 1); }
}  // namespace

void resetSourcePlaces() {
  blocks.clear();
  blocks.shrink_to_fit();
  anchorCount = 0;
  pool.clear();
  deadPoolBytes = 0;
  sourcePlacesHook = afterCollection;
}

std::uint32_t sourcePlaceFile(const std::string& name) {
  const auto found = fileNumbers.find(name);
  if (found != fileNumbers.end()) return found->second;
  const auto number = static_cast<std::uint32_t>(fileNames.size());
  fileNames.push_back(name);
  fileNumbers.emplace(name, number);
  return number;
}

std::size_t sourcePlaceCount() { return anchorCount; }
std::size_t sourcePlaceBytes() {
  return blocks.capacity() * sizeof(void*) + blocks.size() * blockEntries * sizeof(Anchor) + pool.capacity();
}

// ---------------------------------------------------------------------------
// Recording, driven by the reader

PlaceRecorder::PlaceRecorder(std::uint32_t file) : file_(file) {
  listCount_ = 0;
  lambdas_.clear();
}

void PlaceRecorder::growLists() {
  const std::uint32_t capacity = listCapacity_ == 0 ? 256 : 2 * listCapacity_;
  auto* grown = static_cast<OpenList*>(std::realloc(lists_, capacity * sizeof(OpenList)));
  if (grown == nullptr) throw std::bad_alloc();
  lists_ = grown;
  listCapacity_ = capacity;
}

void PlaceRecorder::closeLambda(std::uint32_t index, Cell list) {
  lists_[index].end |= lambdaBit;
  if (broken_) return;
  // Kept in the table at once, so that a collection while the rest of the
  // form is read brings it up to date; its lines come when the form ends.
  appendAnchor(Anchor{list, file_, lists_[index].line, 0, 0, 0, 0, 0});
  lambdas_.push_back(index);
}

// The lines and the shape of the anchor at `anchor` in the table, whose own
// list is list `start` of the form: its lists in the order they were
// opened, each lambda expression inside it counted but not entered.
void PlaceRecorder::encode(std::uint32_t start, std::size_t anchor) {
  Anchor& a = anchorAt(anchor);
  const std::uint32_t end = lists_[start].end & ~lambdaBit;
  // At most five bytes for each list: written through a pointer, the pool
  // cut back to what was used at the end.
  const std::size_t at = pool.size();
  pool.reserveMore(5 * std::size_t{end - start});
  std::uint8_t* out = pool.data() + at;
  std::uint32_t shape = shapeStep(0, lists_[start].length);
  std::uint32_t elements = lists_[start].length;
  std::uint32_t count = 1;
  std::uint32_t line = lists_[start].line;
  for (std::uint32_t i = start + 1; i < end;) {
    const OpenList& l = lists_[i];
    shape += shapeStep(count++, l.length);
    elements += l.length;
    const std::uint32_t delta = l.line - line;
    line = l.line;
    if (delta < longDelta) {
      *out++ = static_cast<std::uint8_t>(delta);
    } else {
      *out++ = longDelta;
      for (int b = 0; b < 4; ++b) *out++ = static_cast<std::uint8_t>(delta >> (8 * b));
    }
    i = (l.end & lambdaBit) != 0 ? l.end & ~lambdaBit : i + 1;
  }
  pool.setSize(static_cast<std::size_t>(out - pool.data()));
  a.deltas = static_cast<std::uint32_t>(at);
  a.bytes = static_cast<std::uint32_t>(pool.size() - at);
  a.lists = count;
  a.shape = shape;
  a.elements = elements;
}

bool PlaceRecorder::onFirstLine() const {
  const std::uint32_t end = lists_[0].end & ~lambdaBit;
  for (std::uint32_t i = 1; i < end;) {
    const OpenList& l = lists_[i];
    if (l.line != lists_[0].line) return false;
    i = (l.end & lambdaBit) != 0 ? l.end & ~lambdaBit : i + 1;
  }
  return true;
}

void PlaceRecorder::finish(Cell form) {
  if (broken_) return;
  // The lambda expressions' anchors are the last ones in the table: nothing
  // read since can have died.
  const std::size_t first = anchorCount - lambdas_.size();
  for (std::size_t k = 0; k < lambdas_.size(); ++k) encode(lambdas_[k], first + k);
  if (!isCons(form) || listCount_ == 0 || (lists_[0].end & lambdaBit) != 0) return;
  // A definition whose lists outside its lambda expressions all begin on
  // its first line needs no anchor of its own: the line on which the form
  // began, which the load reports for it, is the same.
  if (!lambdas_.empty() && onFirstLine()) return;
  appendAnchor(Anchor{form, file_, lists_[0].line, 0, 0, 0, 0, 0});
  encode(0, anchorCount - 1);
}

PlaceRecorder::OpenList* PlaceRecorder::lists_ = nullptr;
std::uint32_t PlaceRecorder::listCount_ = 0;
std::uint32_t PlaceRecorder::listCapacity_ = 0;
std::vector<std::uint32_t> PlaceRecorder::lambdas_;

// ---------------------------------------------------------------------------
// Finding places for a report

namespace {
// Walks the lists of anchor `a` in the reader's order, calling
// visit(list, line) for each; false when they no longer have the shape
// they were read with. Its own stack: it may run with little native stack
// left (the report of Out of stack space).
template <typename Visit>
bool walkAnchor(const Anchor& a, Visit&& visit) {
  struct Open {
    Cell rest;     // the elements still to be walked
    std::uint32_t index;
    std::uint32_t length;
  };
  std::vector<Open> open;
  std::uint32_t next = 0;
  std::uint32_t shape = 0;
  std::uint32_t line = a.line;
  std::size_t at = a.deltas;
  std::size_t steps = 0;
  // Code altered as data may be circular: the walk takes no more steps than
  // the lists it was read with had elements.
  const std::size_t stepLimit = std::size_t{a.elements} + a.lists + 1;
  const auto enter = [&](Cell list) {
    if (next == a.lists) return false;
    if (next != 0) {
      std::uint32_t delta = pool[at++];
      if (delta == longDelta) {
        delta = 0;
        for (int b = 0; b < 4; ++b) delta |= static_cast<std::uint32_t>(pool[at++]) << (8 * b);
      }
      line += delta;
    }
    visit(list, line);
    if (next != 0 && car(list) == symLambda) {
      // A lambda expression inside is an anchor of its own: it is counted,
      // its length measured, and not entered.
      std::uint32_t length = 0;
      for (Cell p = list; isCons(p); p = cdr(p)) {
        if (++steps > stepLimit) return false;
        ++length;
      }
      shape += shapeStep(next++, length);
      return true;
    }
    open.push_back(Open{list, next++, 0});
    return true;
  };
  if (!enter(a.list)) return false;
  while (!open.empty()) {
    if (++steps > stepLimit) return false;
    Open& top = open.back();
    if (!isCons(top.rest)) {
      shape += shapeStep(top.index, top.length);
      open.pop_back();
      continue;
    }
    const Cell element = car(top.rest);
    top.rest = cdr(top.rest);
    ++top.length;
    if (isCons(element) && !enter(element)) return false;
  }
  return next == a.lists && shape == a.shape;
}
}  // namespace

SourcePlaces::SourcePlaces(const std::vector<Cell>& wanted) {
  for (const Cell c : wanted) found_.emplace(cellOffset(c), Place{0, 0});
  if (found_.empty()) return;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;  // (list, line) of one anchor
  for (std::size_t i = 0; i < anchorCount; ++i) {
    const Anchor& a = anchorAt(i);
    if (a.lists == 0) continue;
    seen.clear();
    const bool sound = walkAnchor(a, [this, &seen](Cell list, std::uint32_t line) {
      if (found_.count(cellOffset(list)) != 0) seen.emplace_back(cellOffset(list), line);
    });
    if (!sound) continue;
    for (const auto& [list, line] : seen) found_[list] = Place{a.file, line};
  }
}

bool SourcePlaces::find(Cell list, SourcePlace& place) const {
  const auto it = found_.find(cellOffset(list));
  if (it == found_.end() || it->second.file == 0) return false;
  place.file = &fileNames[it->second.file];
  place.line = static_cast<std::int32_t>(it->second.line);
  return true;
}
