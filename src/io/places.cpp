// Where the lists read from loaded files began: a table beside the heap,
// outside the cells. Each entry names a list's first pair, the file and the
// line of its "(". The references are weak: after every collection the
// entries of the lists that died are dropped and the others are brought up
// to date, so an entry lives as long as its list. The table is read only
// when an error is reported.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/io.h"

namespace {
struct Entry {
  Cell list;
  std::uint32_t line;
  std::uint32_t file;
};
static_assert(sizeof(Entry) == 12, "an entry is three words");

// Blocks of a fixed size, so that the table takes 12 bytes an entry and at
// most one block more, never the slack of a doubled array.
constexpr std::size_t blockEntries = 1024;
std::vector<std::unique_ptr<Entry[]>> blocks;
std::size_t entryCount = 0;
// File numbers name these; number 0 is "not recorded".
std::vector<std::string> fileNames{std::string()};
std::unordered_map<std::string, std::uint32_t> fileNumbers;

Entry& entryAt(std::size_t i) { return blocks[i / blockEntries][i % blockEntries]; }

// After a collection: drops the entries whose lists died, moves the others
// to their lists' new places, and frees the blocks no longer needed.
void afterCollection() {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entryCount; ++i) {
    const Entry& e = entryAt(i);
    const Cell survivor = survivorOf(e.list);
    if (survivor == NIL) continue;
    entryAt(kept++) = Entry{survivor, e.line, e.file};
  }
  entryCount = kept;
  blocks.resize((entryCount + blockEntries - 1) / blockEntries);
}
}  // namespace

void resetSourcePlaces() {
  blocks.clear();
  blocks.shrink_to_fit();
  entryCount = 0;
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

void recordSourcePlace(Cell list, std::int32_t line, std::uint32_t file) {
  if (entryCount == blocks.size() * blockEntries) blocks.push_back(std::make_unique<Entry[]>(blockEntries));
  entryAt(entryCount++) = Entry{list, static_cast<std::uint32_t>(line), file};
}

std::size_t sourcePlaceCount() { return entryCount; }

SourcePlaces::SourcePlaces(const std::vector<Cell>& wanted) {
  for (const Cell c : wanted) found_.emplace(cellOffset(c), Place{0, 0});
  if (found_.empty()) return;
  for (std::size_t i = 0; i < entryCount; ++i) {
    const Entry& e = entryAt(i);
    const auto it = found_.find(cellOffset(e.list));
    if (it != found_.end()) it->second = Place{e.file, e.line};
  }
}

bool SourcePlaces::find(Cell list, SourcePlace& place) const {
  const auto it = found_.find(cellOffset(list));
  if (it == found_.end() || it->second.file == 0) return false;
  place.file = &fileNames[it->second.file];
  place.line = static_cast<std::int32_t>(it->second.line);
  return true;
}
