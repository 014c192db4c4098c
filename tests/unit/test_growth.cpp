// Growing areas from the inside: how full the heaps are after a
// collection, areas that grow without moving, and the limit on the three.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "test_support.h"
#include "top/top.h"

namespace {

// The interpreter started afresh at the default sizes, growing up to
// `limit` or not at all.
void restart(bool grow, std::size_t limit) {
  releaseHeap();
  releaseLispStack();
  releaseStringHeap();
  std::fill(std::begin(oblistBuckets), std::end(oblistBuckets), NIL);
  gcRootChain = nullptr;
  gcStressActive = false;  // start-up makes its symbols without collecting
  setAreaGrowth(grow, limit);
  lispStackSize = 16384;
  startInterpreter(16384, 65536, 8192);
}
void restartGrowing(std::size_t limit) { restart(true, limit); }

// Each test leaves the interpreter as the other tests find it: fixed.
class Growth : public ::testing::Test {
 protected:
  void TearDown() override {
    lispStackTop = lispStackBase;
    currentFrame = lispStackBase;
    restart(false, 0);
  }
};

std::size_t cellsInUse() { return static_cast<std::size_t>(heapNext - heapBase); }
std::size_t textInUse() { return static_cast<std::size_t>(stringHeapNext - stringHeapBase); }
std::size_t stackBytes() { return static_cast<std::size_t>(lispStackEnd - lispStackBase) * sizeof(Cell); }
std::size_t areasTogether() { return 2 * cellHeapSize + stringHeapSize + stackBytes(); }

// A list of n pairs (each holding an integer) in `list`, which the caller
// protects.
void buildList(Cell& list, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const Cell number = makeInteger(static_cast<std::int32_t>(i));  // before `list` is read
    list = makeCons(number, list);
  }
}

std::size_t listLength(Cell list) {
  std::size_t n = 0;
  for (; list != NIL; list = cdr(list)) ++n;
  return n;
}

TEST_F(Growth, AfterACollectionLiveDataFillAtMostAThirdOfEitherHeap) {
  restartGrowing(std::size_t{1} << 30);
  for (const std::size_t n : {100u, 3000u, 20000u}) {
    Cell list = NIL;
    GcRoot rootList(list);
    buildList(list, n);
    Cell text = makeString(4 * n + 1);
    GcRoot rootText(text);
    std::memset(stringText(text), 'x', 4 * n);
    stringText(text)[4 * n] = 0;
    collectGarbage();
    EXPECT_LE(cellsInUse() * liveShareDivisor, cellHeapSize) << n << " pairs";
    EXPECT_LE(textInUse() * liveShareDivisor, stringHeapSize) << n << " pairs";
    EXPECT_EQ(listLength(list), n);
    EXPECT_EQ(std::strlen(stringText(text)), 4 * n);
  }
  EXPECT_GT(cellHeapSize, std::size_t{65536});
  EXPECT_GT(stringHeapSize, std::size_t{8192});
}

TEST_F(Growth, AreasGrowWithoutMoving) {
  restartGrowing(std::size_t{1} << 30);
  const std::set<std::uint8_t*> halves{heapOrigin, toSpace};
  std::uint8_t* const strings = stringHeapBase;
  Cell* const stack = lispStackBase;

  pushFrame(NIL);
  Cell* const firstSlot = lispStackTop;
  for (std::int32_t i = 0; i < 100000; ++i) pushSlot(cellAt(static_cast<std::uint32_t>(i)));
  EXPECT_GE(stackBytes(), std::size_t{100000} * sizeof(Cell));
  EXPECT_EQ(cellOffset(firstSlot[0]), 0u);
  EXPECT_EQ(cellOffset(firstSlot[99999]), 99999u);
  lispStackTop = lispStackBase;
  currentFrame = lispStackBase;

  Cell list = NIL;
  GcRoot rootList(list);
  {
    NoGcStress bulk;  // the collector's own tests collect at every step
    buildList(list, 200000);
  }
  const Cell text = makeStringFrom(std::string(1 << 20, 'y').c_str(), 1 << 20);
  GcRoot rootText(const_cast<Cell&>(text));
  EXPECT_EQ((std::set<std::uint8_t*>{heapOrigin, toSpace}), halves);
  EXPECT_EQ(stringHeapBase, strings);
  EXPECT_EQ(lispStackBase, stack);
  EXPECT_GT(cellHeapSize, std::size_t{200000} * (consSize + integerSize));
  EXPECT_EQ(listLength(list), 200000u);
}

// Each area runs out where the limit leaves it no room: the cell heap and
// the string heap share it, the Lisp stack grows to a 64th of it.
TEST_F(Growth, TheLimitBoundsTheThreeAreasTogether) {
  const std::size_t limit = std::size_t{4} << 20;
  const struct {
    const char* area;
    std::int32_t code;
    void (*exhaust)();
  } cases[] = {
      {"cell heap", errOutOfHeap,
       [] {
         Cell list = NIL;
         GcRoot rootList(list);
         NoGcStress bulk;
         for (;;) list = makeCons(list, list);
       }},
      {"string heap", errOutOfStringSpace,
       [] {
         Cell list = NIL;
         GcRoot rootList(list);
         for (;;) {
           const Cell text = makeString(60000);
           list = makeCons(text, list);
         }
       }},
      {"Lisp stack", errOutOfStack,
       [] {
         for (;;) pushSlot(NIL);
       }},
  };
  for (const auto& c : cases) {
    restartGrowing(limit);
    std::int32_t code = 0;
    try {
      c.exhaust();
    } catch (const Error& e) {
      code = e.code;
    }
    EXPECT_EQ(code, c.code) << c.area;
    EXPECT_LE(areasTogether(), limit) << c.area;
    EXPECT_LE(stackBytes(), limit / 64) << c.area;
    lispStackTop = lispStackBase;
    currentFrame = lispStackBase;
    gcRootChain = nullptr;
  }
}

TEST_F(Growth, WithoutGrowthTheAreasKeepTheirSizes) {
  restart(false, 0);
  Cell list = NIL;
  GcRoot rootList(list);
  std::int32_t code = 0;
  try {
    NoGcStress bulk;
    for (;;) list = makeCons(list, list);
  } catch (const Error& e) {
    code = e.code;
  }
  EXPECT_EQ(code, errOutOfHeap);
  EXPECT_EQ(cellHeapSize, std::size_t{65536});
  EXPECT_EQ(stringHeapSize, std::size_t{8192});
  EXPECT_EQ(stackBytes(), std::size_t{16384});
}

}  // namespace
