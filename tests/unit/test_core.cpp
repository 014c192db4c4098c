// What only the inside shows: hashing, cell layout, allocation at the end of
// the heap, the collector's invariants, the string heap after compaction and
// the frames of the Lisp stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Offsets are counted from heapOrigin, not from heapBase, so a walk over raw bytes can compare the
// place it has reached with a Cell.
Cell cellAtAddress(const std::uint8_t* p) {
  return cellAt(static_cast<std::uint32_t>(p - heapOrigin));
}

// A result of 0 means that nothing was thrown, so a test expecting an error fails if the action
// succeeds. The parameter is a plain function pointer, which accepts a lambda only if it captures
// nothing. Exceptions other than Error pass through to the test framework.
std::int32_t errorCode(void (*action)()) {
  try {
    action();
  } catch (const Error& e) {
    return e.code;
  }
  return 0;
}

// Allocates garbage integers until at most `limit` bytes are left.
void fillHeapDownTo(std::size_t limit) {
  while (heapFree() > limit) makeInteger(0);
}

// ---------------------------------------------------------------------------
// Symbol table

TEST(SymbolHash, BucketsOfKnownNames) {
  // The last two names hold a byte above 127, which is negative where char is signed, so they pin
  // down how such a byte enters the hash.
  const struct {
    std::string name;
    unsigned bucket;
  } cases[] = {
      {"", 0},          {"T", 2},       {"NIL", 49},     {"QUOTE", 40},
      {"*UNDEFINED*", 34}, {"LAMBDA", 41}, {"\xE9", 30}, {"A\xE9", 12},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(symbolHash(c.name.data(), c.name.size()), c.bucket) << "name \"" << c.name << "\"";
  }
}

TEST(SymbolTable, InternAlwaysMakesANewSymbolAndLookupFindsTheNewest) {
  Cell first = intern("TWICE", 5);
  // Interning the second symbol may collect. The root keeps the first one alive and lets the
  // collector update the variable if the cell moves.
  GcRoot rootFirst(first);
  Cell second = intern("TWICE", 5);
  EXPECT_NE(first, second);
  EXPECT_EQ(findSymbol("TWICE", 5), second);
  EXPECT_EQ(symbolNext(second), first) << "both live in one bucket, the newest first";
  EXPECT_EQ(oblistBuckets[symbolHash("TWICE", 5)], second);
  EXPECT_EQ(symbolValue(second), symUndefined);
  EXPECT_EQ(symbolPlist(second), NIL);

  const Cell upper = findSymbol("CAR", 3);
  ASSERT_NE(upper, NIL);
  EXPECT_TRUE(isSubr(symbolValue(upper)));
  // Names are matched byte for byte, so lower case does not find the built-in symbol.
  EXPECT_EQ(findSymbol("car", 3), NIL);
}

// The index beside the chains must answer exactly what a walk of the chains
// answers: the first symbol of the name in its chain.
Cell chainLookup(const std::string& name) {
  // Reads only the chains and not the index, which makes it an independent answer to hold
  // findSymbol against. Lengths are compared first, so memcmp stays inside the stored name and a
  // mere prefix does not match.
  for (Cell s = oblistBuckets[symbolHash(name.data(), name.size())]; s != NIL; s = symbolNext(s)) {
    if (symbolNameLength(s) == name.size() && std::memcmp(symbolName(s), name.data(), name.size()) == 0) {
      return s;
    }
  }
  return NIL;
}

// The length must be passed along, because a name in a symbol cell has no terminator.
std::string nameOf(Cell s) { return std::string(symbolName(s), symbolNameLength(s)); }

// The names of the oblist in the order OBLIST walks it.
std::vector<std::string> oblistNames() {
  // Copies of the names are kept instead of cells, so a list taken before a collection can still
  // be compared after the symbols have moved.
  std::vector<std::string> names;
  for (const Cell head : oblistBuckets) {
    for (Cell s = head; s != NIL; s = symbolNext(s)) names.push_back(nameOf(s));
  }
  return names;
}

// Greedy match with one index that only moves forward. For {A, C} in {A, B, C}, A matches at 0, B
// is skipped and C matches at 2. An empty part is a subsequence of anything.
bool isSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  std::size_t j = 0;
  for (const std::string& name : part) {
    while (j < whole.size() && whole[j] != name) ++j;
    if (j == whole.size()) return false;
    // Uses up the matched entry, so a name that occurs twice in `part` needs two occurrences in
    // `whole`: {A, A} is not found in {A}.
    ++j;
  }
  return true;
}

TEST(SymbolIndex, FindsWhatTheChainsFindAcrossCollectionsThatDropAndKeepSymbols) {
  std::vector<std::string> names;
  for (int i = 0; i < 600; ++i) names.push_back("INDEXED-" + std::to_string(i));
  for (int round = 0; round < 3; ++round) {
    // A third of the names bound (they stay), the rest left unbound (they
    // go at the next collection and are made afresh in the next round).
    for (std::size_t i = 0; i < names.size(); ++i) {
      const Cell s = findOrIntern(names[i].data(), names[i].size());
      // Round r binds the names whose index leaves remainder r by 3. Bindings from earlier rounds
      // last, so 200 names are bound after round 0, 400 after round 1 and all 600 after round 2.
      if (i % 3 == static_cast<std::size_t>(round)) setSymbolField(s, symT);
    }
    // Taken right before the collection, since an allocation in the loop above may itself have
    // collected and dropped unbound names.
    const std::vector<std::string> before = oblistNames();
    collectGarbage();
    const std::vector<std::string> after = oblistNames();
    EXPECT_TRUE(isSubsequence(after, before)) << "the survivors keep their order, round " << round;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const Cell found = findSymbol(names[i].data(), names[i].size());
      EXPECT_EQ(found, chainLookup(names[i])) << names[i] << ", round " << round;
      // In round 1, names 3 (remainder 0) and 4 (remainder 1) must be present, having been bound
      // in this round or the one before. For name 5 (remainder 2) only the agreement with the
      // chain is checked.
      if (i % 3 <= static_cast<std::size_t>(round)) {
        ASSERT_NE(found, NIL) << names[i] << " is bound and stays, round " << round;
        EXPECT_EQ(symbolValue(found), symT);
      }
    }
    EXPECT_EQ(findSymbol("INDEXED-600", 11), NIL);
    EXPECT_EQ(findSymbol("indexed-1", 9), NIL);
  }
  EXPECT_TRUE(symbolIndexActive());
}

TEST(SymbolIndex, WhenTheNewestOfTwoSymbolsOfANameGoesTheOlderIsFoundAgain) {
  const Cell older = intern("TWIN", 4);
  setSymbolField(older, symT);  // bound: it stays
  const Cell newer = intern("TWIN", 4);
  EXPECT_EQ(findSymbol("TWIN", 4), newer);
  collectGarbage();  // nothing refers to the newer one
  // `older` has no root, so its address may be stale after the collection. The survivor is looked
  // up afresh and recognised by its value.
  const Cell found = findSymbol("TWIN", 4);
  EXPECT_EQ(found, chainLookup("TWIN"));
  ASSERT_NE(found, NIL);
  EXPECT_EQ(symbolValue(found), symT) << "the older symbol";
  const Cell again = intern("TWIN", 4);
  EXPECT_EQ(findSymbol("TWIN", 4), again);
}

// The collector moves the index's entries to the symbols' copies while no
// name is carried twice, squeezes out those of dropped symbols, and rebuilds
// the index from the chains while some name is: on every one of these paths
// a lookup answers what the chains answer and OBLIST keeps its order.
TEST(SymbolIndex, CollectionsKeepLookupsAndOblistOrderOnEveryPathOfTheUpdate) {
  NoGcStress noStress;  // unbound symbols stay until the collections below
  collectGarbage();  // what earlier tests left unbound goes now
  std::vector<std::string> names;
  for (int i = 0; i < 1200; ++i) names.push_back("MANY-" + std::to_string(i));
  for (const std::string& name : names) setSymbolField(intern(name.data(), name.size()), symT);

  // Cells are compared, not names, so when two symbols share a name the index has to give the one
  // that comes first in the chain.
  const auto checkLookups = [&](const char* when) {
    verifySymbolIndex();
    for (const std::string& name : names) {
      EXPECT_EQ(findSymbol(name.data(), name.size()), chainLookup(name)) << name << ", " << when;
    }
    EXPECT_EQ(findSymbol("MANY-1200", 9), NIL) << when;
  };
  // Each name of `dropped` takes out its first symbol in OBLIST's order.
  const auto collectExpecting = [&](std::vector<std::string> dropped, const char* when) {
    std::vector<std::string> expected;
    for (const std::string& name : oblistNames()) {
      const auto d = std::find(dropped.begin(), dropped.end(), name);
      if (d == dropped.end()) {
        expected.push_back(name);
      } else {
        dropped.erase(d);
      }
    }
    collectGarbage();
    EXPECT_EQ(oblistNames(), expected) << when;
    checkLookups(when);
  };

  collectExpecting({}, "every symbol stays");
  // The second run starts from the index as the first collection left it, so an error in the
  // update that shows only one collection later is caught too.
  collectExpecting({}, "every symbol stays, again");

  std::vector<std::string> unbound;
  for (std::size_t i = 0; i < names.size(); i += 3) {
    // Without a value, a property list or a reference from elsewhere, nothing holds the symbol any
    // longer. This frees 400 of the 1200 names, those at indexes 0, 3, 6 and so on.
    setSymbolField(findSymbol(names[i].data(), names[i].size()), symUndefined);
    unbound.push_back(names[i]);
  }
  collectExpecting(unbound, "a third dropped");
  for (const std::string& name : unbound) EXPECT_EQ(findSymbol(name.data(), name.size()), NIL) << name;

  // A second symbol of a bound name, then of a dropped one, each unbound:
  // both go, and the bound older one is found again.
  const std::string twin = names[1];
  // Index 1 is not a multiple of 3, so this symbol is still bound. It is rooted because the
  // comparison below needs its current address after two more allocations.
  Cell older = findSymbol(twin.data(), twin.size());
  GcRoot olderRoot(older);
  intern(twin.data(), twin.size());
  intern(unbound[0].data(), unbound[0].size());
  ASSERT_NE(findSymbol(twin.data(), twin.size()), older);
  collectExpecting({twin, unbound[0]}, "two newer symbols dropped while a name was carried twice");
  ASSERT_NE(findSymbol(twin.data(), twin.size()), NIL);
  EXPECT_EQ(symbolValue(findSymbol(twin.data(), twin.size())), symT) << "the older one";

  // A bound second symbol stays beside the first; the name finds it.
  {
    Cell newer = intern(twin.data(), twin.size());
    GcRoot newerRoot(newer);
    // An integer instead of T lets the later checks tell the newer symbol from the older one.
    setSymbolField(newer, makeInteger(5));
  }
  // The root ended with the block above, so only its value now keeps the newer symbol alive.
  collectExpecting({}, "a name carried twice by bound symbols");
  EXPECT_TRUE(isInteger(symbolValue(findSymbol(twin.data(), twin.size())))) << "the newer one";
  // The lookup gives the newer symbol, so that one loses its value and the older keeps T.
  setSymbolField(findSymbol(twin.data(), twin.size()), symUndefined);
  collectExpecting({twin}, "the newer one dropped");
  EXPECT_EQ(symbolValue(findSymbol(twin.data(), twin.size())), symT) << "the older one again";
  collectExpecting({}, "no name carried twice any more");
  EXPECT_TRUE(symbolIndexActive());
}

// Answers a request of any size as an allocator out of memory would.
void* noMemory(std::size_t) { return nullptr; }

// Makes bound symbols named PREFIX-0, PREFIX-1, ... until the index's state
// is `active`, at most `limit` of them; returns their names.
std::vector<std::string> makeUntilIndex(const std::string& prefix, bool active, int limit) {
  std::vector<std::string> names;
  // The state is tested before each new symbol, so if it is already the wanted one the result is
  // empty. Reaching `limit` also ends the loop, so callers must check the state themselves
  // afterwards.
  for (int i = 0; i < limit && symbolIndexActive() != active; ++i) {
    names.push_back(prefix + "-" + std::to_string(i));
    // The value makes the symbol survive the collections that the caller runs before looking the
    // names up again.
    setSymbolField(intern(names.back().data(), names.back().size()), symT);
  }
  return names;
}

TEST(SymbolIndex, WithoutNativeMemoryLookupsWalkTheChainsUntilItIsBuiltAgain) {
  ASSERT_TRUE(symbolIndexActive());
  // Kept so that the real allocator can be put back for the second half of the test.
  void* (*const allocate)(std::size_t) = symbolIndexAllocate;
  symbolIndexAllocate = noMemory;
  const std::vector<std::string> dropped = makeUntilIndex("UNINDEXED", false, 2000);
  EXPECT_FALSE(symbolIndexActive()) << "growing the index failed: it was dropped";
  // With no index to update, the collection has only the chains to keep right, and the lookups
  // after it must still find the symbols at their new places.
  collectGarbage();
  for (const std::string& name : dropped) {
    const Cell found = findSymbol(name.data(), name.size());
    ASSERT_NE(found, NIL) << name;
    EXPECT_EQ(found, chainLookup(name));
  }
  EXPECT_EQ(findSymbol("UNINDEXED-ABSENT", 16), NIL);
  EXPECT_NE(findSymbol("CAR", 3), NIL);

  symbolIndexAllocate = allocate;
  // Putting the allocator back does not bring the index back by itself; more symbols have to be
  // interned first.
  const std::vector<std::string> later = makeUntilIndex("REINDEXED", true, 2000);
  EXPECT_TRUE(symbolIndexActive()) << "built again once the oblist had grown";
  collectGarbage();
  // The first group was interned while the index was failing or gone, so the rebuilt index must
  // have taken those symbols from the chains.
  for (const std::vector<std::string>* group : {&dropped, &later}) {
    for (const std::string& name : *group) {
      const Cell found = findSymbol(name.data(), name.size());
      ASSERT_NE(found, NIL) << name;
      EXPECT_EQ(found, chainLookup(name));
    }
  }
  EXPECT_EQ(findSymbol("UNINDEXED-ABSENT", 16), NIL);
}

// The size byte is 14 plus the length of the name, and the space taken is that number rounded up
// to even: a name of 3 bytes gives 17 and takes 18. The longest name tried gives 14 + 240 = 254.
TEST(SymbolCells, SizeByteAndSpaceTaken) {
  NoGcStress noStress;
  const struct {
    std::size_t length;
    unsigned sizeByte;
    unsigned space;
  } cases[] = {{0, 14, 14}, {1, 15, 16}, {3, 17, 18}, {240, 254, 254}};
  for (const auto& c : cases) {
    // Makes room for the symbol and the integer behind it. A collection between the two would move
    // the symbol and make the distance between their offsets meaningless.
    if (heapFree() < 600) collectGarbage();
    const std::uint64_t collections = collectionCount;
    const std::string name(c.length, 'Q');
    const Cell s = intern(name.data(), name.size());
    const Cell next = makeInteger(7);
    ASSERT_EQ(collectionCount, collections);
    EXPECT_EQ(sizeByte(s), c.sizeByte) << "name length " << c.length;
    EXPECT_EQ(typeByte(s), Symbol);
    EXPECT_EQ(cellOffset(next) - cellOffset(s), c.space) << "name length " << c.length;
    EXPECT_EQ(symbolNameLength(s), c.length);
    EXPECT_EQ(std::string(symbolName(s), symbolNameLength(s)), name);
    EXPECT_EQ(typeByte(next), Integer) << "the name is not followed by a terminator";
  }
}

TEST(SymbolCells, NameOfTwoHundredFortyOneBytesIsRefusedBeforeAllocating) {
  NoGcStress noStress;
  // Both values are needed: an unchanged heapNext shows that no cell was made, an unchanged count
  // that the refusal came before any collection.
  const std::uint8_t* nextBefore = heapNext;
  const std::uint64_t collections = collectionCount;
  EXPECT_EQ(errorCode([] {
              // The name is built inside the lambda because errorCode cannot take one that
              // captures.
              const std::string name(241, 'L');
              intern(name.data(), name.size());
            }),
            errNameTooLong);
  EXPECT_EQ(heapNext, nextBefore);
  EXPECT_EQ(collectionCount, collections);
  const std::string name(241, 'L');
  EXPECT_EQ(findSymbol(name.data(), name.size()), NIL);
}

// ---------------------------------------------------------------------------
// Cell heap

TEST(CellHeap, RequestEndingExactlyAtHeapEndNeedsNoCollection) {
  NoGcStress noStress;
  collectGarbage();
  fillHeapDownTo(252);
  const std::size_t left = heapFree();
  ASSERT_GE(left, 248u);
  const std::uint64_t collections = collectionCount;
  // With 252 bytes left the name gets 238, within the limit of 240, and the cell's 14 + 238 bytes
  // fill the heap to its last byte. Filling down to 252 first is what keeps the name short enough.
  const std::string name(left - symbolBaseSize, 'E');
  const Cell s = intern(name.data(), name.size());
  EXPECT_EQ(collectionCount, collections);
  EXPECT_EQ(heapNext, heapEnd);
  EXPECT_EQ(cellAddress(s) + left, heapEnd);
  makeInteger(1);
  EXPECT_EQ(collectionCount, collections + 1) << "the next request collects";
}

TEST(CellHeap, RequestOneByteBeyondHeapEndCollectsFirst) {
  NoGcStress noStress;
  collectGarbage();
  fillHeapDownTo(252);
  const std::size_t left = heapFree();
  const std::uint64_t collections = collectionCount;
  // An odd size byte takes one spare byte: left + 1 rounds up to left + 2.
  const std::string name(left - symbolBaseSize + 1, 'F');
  const Cell s = intern(name.data(), name.size());
  EXPECT_EQ(collectionCount, collections + 1);
  EXPECT_EQ(symbolNameLength(s), name.size());
  EXPECT_EQ(cellAddress(s) + cellSpace(sizeByte(s)), heapNext);
}

TEST(CellHeap, HeapStillFullAfterOneCollectionRaisesOutOfHeap) {
  NoGcStress noStress;
  // Each new cell points to the one before, so the whole list hangs on this one root and a
  // collection can free none of it.
  Cell list = NIL;
  GcRoot root(list);
  std::int32_t code = 0;
  std::uint64_t collectionsBeforeRequest = 0;
  while (code == 0) {
    // Read again before each request, so that collections made by earlier, successful requests do
    // not count against the one that fails.
    collectionsBeforeRequest = collectionCount;
    try {
      // When makeCons throws, the assignment does not happen and `list` still holds the full
      // chain.
      list = makeCons(NIL, list);
    } catch (const Error& e) {
      code = e.code;
    }
  }
  EXPECT_EQ(code, errOutOfHeap);
  EXPECT_EQ(collectionCount, collectionsBeforeRequest + 1) << "exactly one collection per request";
  // Letting go of the list shows that the heap is usable again after the error.
  list = NIL;
  collectGarbage();
  EXPECT_GT(heapFree(), cellHeapSize / 2);
}

TEST(CellHeap, MakeConsStoresTheMovedAddressesOfItsArguments) {
  NoGcStress noStress;
  collectGarbage();
  Cell a = makeInteger(11);
  GcRoot rootA(a);
  Cell b = makeStringFrom("bee", 3);
  GcRoot rootB(b);
  // Leaves fewer bytes than a cons needs, so the makeCons below has to collect.
  fillHeapDownTo(consSize - 1);
  // These copies have no roots. The collection updates `a` and `b` but not them, so makeCons has
  // to protect its own arguments to store the right addresses.
  const Cell staleA = a;
  const Cell staleB = b;
  const std::uint64_t collections = collectionCount;
  const Cell pair = makeCons(staleA, staleB);
  ASSERT_EQ(collectionCount, collections + 1);
  // Had the cell stayed in place, the checks below would pass even if makeCons stored the old
  // addresses.
  ASSERT_NE(a, staleA) << "the fixture must move the arguments";
  EXPECT_EQ(car(pair), a);
  EXPECT_EQ(cdr(pair), b);
  EXPECT_EQ(integerValue(car(pair)), 11);
  EXPECT_STREQ(stringText(cdr(pair)), "bee");
}

// ---------------------------------------------------------------------------
// Collector

TEST(Collector, SpecialSymbolsAreTheFirstSixCellsAndTheHeapIsWalkable) {
  Cell keep = NIL;
  GcRoot root(keep);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 50; ++i) {
      const Cell n = makeInteger(i);
      keep = makeCons(n, keep);
      // Dead strings between the live cells leave gaps that the collection has to close.
      makeStringFrom("garbage", 7);
    }
    collectGarbage();
    const Cell expected[] = {symUndefined, symT, symLambda, symDot, symEof, symQuote};
    const char* names[] = {"*UNDEFINED*", "T", "LAMBDA", ".", "*EOF*", "QUOTE"};
    std::uint8_t* p = heapBase;
    for (int i = 0; i < 6; ++i) {
      ASSERT_EQ(cellAtAddress(p), expected[i]) << "round " << round << ", cell " << i;
      EXPECT_EQ(std::string(symbolName(expected[i]), symbolNameLength(expected[i])), names[i]);
      // A step is the size byte rounded up to even: the symbol T has size 15, and the next cell
      // begins 16 bytes on.
      p += cellSpace(p[offSize]);
    }
    EXPECT_TRUE(isFsubr(symbolValue(symQuote)));
    EXPECT_EQ(symbolValue(symT), symT);
    while (p < heapNext) {
      ASSERT_LT(p[offType], 8) << "a cell with a bad type byte or a forwarded bit";
      // Besides checking the smallest size, this keeps the walk moving, as a size of zero would
      // hold it on the same cell for ever.
      ASSERT_GE(p[offSize], 6);
      p += cellSpace(p[offSize]);
    }
    EXPECT_EQ(p, heapNext) << "cells lie end to end up to heapNext";
  }
  EXPECT_EQ(integerValue(car(keep)), 49);
}

TEST(Collector, UnusedSymbolsLeaveTheOblistAndReferencedOnesStay) {
  intern("GC-DROPPED", 10);
  Cell referenced = intern("GC-REFERENCED", 13);
  GcRoot root(referenced);
  const Cell bound = intern("GC-BOUND", 8);
  setSymbolField(bound, symT);
  Cell withPlist = intern("GC-PLIST", 8);
  {
    // The symbol has neither value nor property list yet, and both makeCons calls may collect. The
    // root ends with this block, so during the collection below only the property list holds the
    // symbol.
    GcRoot rootPlist(withPlist);
    const Cell property = makeCons(symT, symT);
    const Cell plist = makeCons(property, NIL);
    setSymbolPlist(withPlist, plist);
  }
  collectGarbage();
  EXPECT_EQ(findSymbol("GC-DROPPED", 10), NIL);
  EXPECT_EQ(findSymbol("GC-REFERENCED", 13), referenced);
  const Cell boundNow = findSymbol("GC-BOUND", 8);
  ASSERT_NE(boundNow, NIL);
  EXPECT_EQ(symbolValue(boundNow), symT);
  const Cell plistNow = findSymbol("GC-PLIST", 8);
  ASSERT_NE(plistNow, NIL);
  EXPECT_EQ(car(car(symbolPlist(plistNow))), symT);
}

// ---------------------------------------------------------------------------
// String heap

TEST(StringHeap, CompactionKeepsBothLinksAndReclaimsDeadBlocks) {
  collectGarbage();
  const std::size_t usedBefore = static_cast<std::size_t>(stringHeapNext - stringHeapBase);
  Cell alpha = makeStringFrom("alpha", 5);
  GcRoot rootAlpha(alpha);
  makeStringFrom("dead and gone", 13);
  Cell gamma = makeStringFrom("gamma!", 6);
  GcRoot rootGamma(gamma);
  collectGarbage();

  const std::size_t used = static_cast<std::size_t>(stringHeapNext - stringHeapBase);
  // A block is 8 header bytes, the text and a terminator, with no rounding: 14 bytes for "alpha"
  // and 15 for "gamma!". The dead string's 8 + 14 bytes must be gone.
  EXPECT_EQ(used, usedBefore + (8 + 6) + (8 + 7));
  std::vector<Cell> owners;
  std::uint8_t* block = stringHeapBase;
  while (block < stringHeapNext) {
    // A block starts with a reference to its owner, followed at byte 4 by the length of the whole
    // block, header included. The string cell in turn holds the block's offset, so compaction has
    // to keep both directions in step.
    const Cell owner = loadRef(block);
    const std::uint32_t length = loadWord(block + 4);
    ASSERT_TRUE(isString(owner)) << "block at " << block - stringHeapBase;
    EXPECT_EQ(stringBlock(owner), static_cast<std::uint32_t>(block - stringHeapBase));
    ASSERT_GE(length, blockHeaderSize + 1);
    owners.push_back(owner);
    block += length;
  }
  EXPECT_EQ(block, stringHeapNext) << "blocks lie end to end from stringHeapBase";
  ASSERT_GE(owners.size(), 2u);
  EXPECT_EQ(owners[owners.size() - 2], alpha) << "survivors keep their order";
  EXPECT_EQ(owners.back(), gamma);
  EXPECT_STREQ(stringText(alpha), "alpha");
  EXPECT_STREQ(stringText(gamma), "gamma!");
}

TEST(StringHeap, StringWhoseRequestCollectsOwnsTheNewestBlock) {
  NoGcStress noStress;
  collectGarbage();
  while (static_cast<std::size_t>(stringHeapEnd - stringHeapNext) > 300) makeStringFrom("filler", 6);
  // Needs 8 + 400 + 1 = 409 bytes where at most 300 are free, so the request cannot be met without
  // a collection.
  const std::string text(400, 's');
  const std::uint64_t collections = collectionCount;
  const Cell s = makeStringFrom(text.data(), text.size());
  EXPECT_EQ(collectionCount, collections + 1);
  ASSERT_TRUE(isString(s));
  const std::uint8_t* block = stringHeapBase + stringBlock(s);
  EXPECT_EQ(loadRef(block), s) << "the block names the moved cell as its owner";
  EXPECT_EQ(block + loadWord(block + 4), stringHeapNext) << "the block is the newest one";
  EXPECT_EQ(std::string(stringText(s)), text);
}

// ---------------------------------------------------------------------------
// Lisp stack

std::string frameVariable(unsigned i) { return "FRAME-VAR-" + std::to_string(i); }

// Looks the symbol up anew on each call, so the tests need not hold its address across allocations
// that may move it.
Cell frameSymbol(unsigned i) {
  const std::string name = frameVariable(i);
  return findSymbol(name.data(), name.size());
}

class LispStackTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends a test early, so leftover frames and bindings do not reach the
  // next test.
  void TearDown() override { unwindLispStack(); }
};

TEST_F(LispStackTest, BindingFramesAreScannedAndRestoredWholly) {
  // A pair takes two slots, so 128 pairs are 256 slots, the first number that no longer fits in
  // one byte. A scan or restore counting slots in a byte would fail from there on.
  for (unsigned pairs : {1u, 128u, 200u, 255u}) {
    for (unsigned i = 0; i < pairs; ++i) {
      Cell value = makeInteger(static_cast<std::int32_t>(i));
      GcRoot root(value);
      const std::string name = frameVariable(i);
      const Cell symbol = findOrIntern(name.data(), name.size());  // may move `value`
      setSymbolField(symbol, value);
    }
    pushFrame(NIL);
    Cell* frame = currentFrame;
    setFrameKind(frame, bindingFrame);
    for (unsigned i = 0; i < pairs; ++i) {
      const Cell s = frameSymbol(i);
      pushSlot(s);
      pushSlot(symbolValue(s));
      // Raised only after both slots are filled, and before makeInteger can collect: the collector
      // then sees this pair, and no slot that has not been written.
      setFrameCount(frame, i + 1);
      const Cell local = makeInteger(static_cast<std::int32_t>(1000 + i));
      // The symbol is read back from its slot because makeInteger may have moved it. The collector
      // updates the slot but not the local `s`.
      setSymbolField(frameSlots(frame)[2 * i], local);
    }
    ASSERT_EQ(frameCount(frame), pairs);
    ASSERT_EQ(lispStackTop, frameSlots(frame) + 2 * pairs);

    collectGarbage();
    for (unsigned i = 0; i < pairs; ++i) {
      const Cell s = frameSlots(frame)[2 * i];
      ASSERT_EQ(s, frameSymbol(i)) << pairs << " pairs, pair " << i;
      // The slot holds the value from before the binding, i, while the symbol holds the local one,
      // 1000 + i. The two ranges do not overlap for up to 255 pairs, so a mix-up shows.
      EXPECT_EQ(integerValue(frameSlots(frame)[2 * i + 1]), static_cast<std::int32_t>(i));
      EXPECT_EQ(integerValue(symbolValue(s)), static_cast<std::int32_t>(1000 + i));
    }

    popFrame();
    EXPECT_EQ(lispStackTop, lispStackBase);
    for (unsigned i = 0; i < pairs; ++i) {
      EXPECT_EQ(integerValue(symbolValue(frameSymbol(i))), static_cast<std::int32_t>(i))
          << pairs << " pairs, pair " << i;
    }
  }
}

TEST_F(LispStackTest, ArgumentFrameSlotsAndFormSurviveACollection) {
  pushFrame(readFrom("(F X)"));
  Cell* frame = currentFrame;
  for (unsigned i = 0; i < 255; ++i) {
    pushSlot(makeInteger(static_cast<std::int32_t>(i * 3)));
    // The count follows the push, so a collection during the next makeInteger covers the slots
    // filled so far.
    setFrameCount(frame, i + 1);
  }
  makeStringFrom("pressure", 8);
  collectGarbage();
  EXPECT_EQ(printed(frameForm(frame)), "(F X)");
  EXPECT_EQ(frameCount(frame), 255u);
  for (unsigned i = 0; i < 255; ++i) {
    ASSERT_TRUE(isInteger(frameSlots(frame)[i])) << "slot " << i;
    EXPECT_EQ(integerValue(frameSlots(frame)[i]), static_cast<std::int32_t>(i * 3));
  }
}

TEST_F(LispStackTest, EightFreeBytesHoldAFrameAndFourHoldASlot) {
  // Pointer differences here count slots of four bytes, and an empty frame takes two. Single slots
  // are pushed until exactly two are free. A frame then fills the stack; popping it and pushing
  // one slot leaves one free, too little for a frame but enough for a slot. The refused pushFrame
  // must leave the top unchanged, or that last slot would not fit.
  pushFrame(NIL);
  while (lispStackEnd - lispStackTop > 2) pushSlot(NIL);
  EXPECT_NO_THROW(pushFrame(NIL));
  EXPECT_EQ(lispStackTop, lispStackEnd);
  EXPECT_EQ(errorCode([] { pushSlot(NIL); }), errOutOfStack);
  popFrame();
  pushSlot(NIL);
  EXPECT_EQ(errorCode([] { pushFrame(NIL); }), errOutOfStack) << "four bytes are too few for a frame";
  EXPECT_NO_THROW(pushSlot(NIL));
  EXPECT_EQ(errorCode([] { pushSlot(NIL); }), errOutOfStack);
}

TEST_F(LispStackTest, AnErrorLeavesFramesAndBindingsForTheCatcher) {
  const Cell x = findOrIntern("X", 1);
  setSymbolField(x, symT);
  GcRoot* const chain = gcRootChain;
  std::int32_t code = 0;
  try {
    // X is bound to 5 for the body, and CAR of an integer raises the error while that binding is
    // in force.
    evalText("((LAMBDA (X) (CAR X)) 5)");
  } catch (const Error& e) {
    code = e.code;
  }
  EXPECT_EQ(code, errListExpected);
  // The roots made during evaluation are C++ objects and are unlinked as the exception passes. The
  // Lisp frames are not, which is why X still reads 5 below.
  EXPECT_EQ(gcRootChain, chain);
  EXPECT_GT(lispStackTop, lispStackBase) << "the abandoned frames stay until a catcher pops them";
  const Cell xNow = findSymbol("X", 1);
  ASSERT_TRUE(isInteger(symbolValue(xNow)));
  EXPECT_EQ(integerValue(symbolValue(xNow)), 5);
  // Popping the abandoned frames puts back the value that X had before the call.
  unwindLispStack();
  EXPECT_EQ(symbolValue(findSymbol("X", 1)), symT);
}

}  // namespace
