// The safety layers: the heap verifier stops the process on each kind of
// broken invariant, naming it, and passes a sound heap; the checking builds
// stop on an accessor used on a cell of another type and on GcRoot records
// removed out of order; the sandbox confines OPEN and LOAD to one directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "io/io.h"
#include "io/sandbox.h"
#include "test_support.h"

namespace {

// ---------------------------------------------------------------------------
// Heap verifier

std::uint8_t* addressOf(Cell c) { return cellAddress(c); }

// A small live structure: a list of a string and a bound symbol, protected
// by the test, checked once to be sound before each corruption.
struct Fixture {
  Cell list = NIL;
  Cell symbol = NIL;
};

void buildFixture(Fixture& f) {
  evalText("(SETQ VERIFIED-LIST (LIST \"text\" 'PART 42))");
  collectGarbage();
  f.symbol = findSymbol("VERIFIED-LIST", 13);
  f.list = symbolValue(f.symbol);
  verifyHeap();  // sound before the corruption
}

// Takes a symbol out of its bucket's chain.
void unlinkSymbol(Cell s) {
  Cell& head = oblistBuckets[symbolHash(symbolName(s), symbolNameLength(s))];
  if (head == s) {
    head = symbolNext(s);
    return;
  }
  Cell p = head;
  while (symbolNext(p) != s) p = symbolNext(p);
  setSymbolNext(p, symbolNext(s));
}

struct Corruption {
  const char* message;
  std::function<void(Fixture&)> apply;
};

TEST(HeapVerifierDeathTest, NamesEveryKindOfBrokenInvariant) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Corruption corruptions[] = {
      {"car is not a cell", [](Fixture& f) { setCar(f.list, cellAt(cellOffset(car(f.list)) + 2)); }},
      {"cdr is not a cell",
       [](Fixture& f) { setCdr(f.list, cellAt(static_cast<std::uint32_t>(heapNext - heapOrigin) + 64)); }},
      {"forwarded bit left set", [](Fixture& f) { addressOf(f.list)[offType] |= forwardedBit; }},
      {"bad type or size byte", [](Fixture& f) { addressOf(cdr(f.list))[offSize] = 12; }},
      {"symbol value is not a cell", [](Fixture& f) { setSymbolField(f.symbol, cellAt(1)); }},
      {"string block owner does not name it",
       [](Fixture& f) { storeRef(stringHeapBase + stringBlock(car(f.list)), f.list); }},
      {"string block owner does not name it",
       [](Fixture& f) { storeWord(addressOf(car(f.list)) + offField0, stringBlock(car(f.list)) + 2); }},
      {"string text runs past its block",
       [](Fixture& f) {
         // Every byte of the text, its NUL included, made non-zero; a newer
         // block follows, so this one is not the one still growing.
         Cell other = makeStringFrom("newer", 5);
         GcRoot root(other);
         std::uint8_t* block = stringHeapBase + stringBlock(car(f.list));
         std::memset(block + blockHeaderSize, 'x', loadWord(block + 4) - blockHeaderSize);
       }},
      {"symbol listed twice in the oblist", [](Fixture& f) { setSymbolNext(f.symbol, f.symbol); }},
      {"symbol in the wrong bucket",
       [](Fixture& f) {
         const unsigned other = (symbolHash("VERIFIED-LIST", 13) + 1) % oblistSize;
         unlinkSymbol(f.symbol);
         setSymbolNext(f.symbol, oblistBuckets[other]);
         oblistBuckets[other] = f.symbol;
       }},
      {"a symbol of the heap is missing from the oblist", [](Fixture& f) { unlinkSymbol(f.symbol); }},
      {"special symbol out of place", [](Fixture&) { std::swap(symT, symLambda); }},
      {"bound slot does not hold a symbol",
       [](Fixture& f) {
         pushFrame(NIL);
         setFrameKind(currentFrame, bindingFrame);
         pushSlot(f.list);  // a list where the bound symbol belongs
         pushSlot(NIL);
         setFrameCount(currentFrame, 1);
       }},
      {"frame slots overlap the next frame",
       [](Fixture&) {
         pushFrame(NIL);
         setFrameCount(currentFrame, 3);  // three counted slots, none pushed
       }},
  };
  for (const Corruption& c : corruptions) {
    EXPECT_DEATH(
        {
          Fixture f;
          GcRoot listRoot(f.list);
          buildFixture(f);
          c.apply(f);
          verifyHeap();
        },
        c.message)
        << "corruption expected to be reported as: " << c.message;
  }
}

// A heap with every kind of cell live, a property list, a circular list and
// a binding frame on the Lisp stack passes the verifier after each of many
// collections (a refusal would abort the test), keeps its structure through
// them, and is refused once one reference in it is broken.
TEST(HeapVerifierDeathTest, AcceptsTheHeapAfterManyCollectionsAndRefusesItBroken) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  evalText("(SETQ KEPT (LIST \"a\" \"b\" (CONS 'X 'Y) 1.5 -7 OPEN (OPEN \"/dev/null\" \"r\")))");
  evalText("(PUT 'KEPT 'SIZE 5)");
  evalText("(SETQ LOOPED (LIST 1 2 3))");
  evalText("(RPLACD (CDR (CDR LOOPED)) LOOPED)");
  const std::string kept = printed(evalText("KEPT"));

  // The frame LET leaves while its body runs: BOUND-HERE bound to a new
  // list, its old value saved in the frame.
  const Cell bound = findOrIntern("BOUND-HERE", 10);
  pushFrame(NIL);
  setFrameKind(currentFrame, bindingFrame);
  pushSlot(bound);
  pushSlot(symbolValue(bound));
  setFrameCount(currentFrame, 1);
  const Cell value = evalText("(LIST 'IN 'THE 'FRAME)");
  setSymbolField(frameSlots(currentFrame)[0], value);  // the symbol may have moved

  const std::uint64_t collectionsBefore = collectionCount;
  for (int i = 0; i < 50; ++i) {
    evalText("(CHARS \"garbage for the next collection\")");
    collectGarbage();
    verifyHeap();
  }
  EXPECT_GE(collectionCount - collectionsBefore, 50u);  // more in the stress build
  EXPECT_EQ(printed(evalText("KEPT")), kept);
  EXPECT_EQ(printed(evalText("(GET 'KEPT 'SIZE)")), "5");
  EXPECT_EQ(evalText("(EQ (CDR (CDR (CDR LOOPED))) LOOPED)"), symT);
  EXPECT_EQ(printed(evalText("BOUND-HERE")), "(IN THE FRAME)");

  EXPECT_DEATH(
      {
        const Cell list = evalText("KEPT");
        setCar(cdr(list), cellAt(cellOffset(car(cdr(list))) + 2));
        verifyHeap();
      },
      "car is not a cell");

  popFrame();
  EXPECT_EQ(symbolValue(findSymbol("BOUND-HERE", 10)), symUndefined) << "the frame restores the binding";
}

TEST(HeapVerifierDeathTest, TheSymbolIndexMustAgreeWithTheChains) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Fixture f;
        GcRoot listRoot(f.list);
        buildFixture(f);
        verifySymbolIndex();  // sound before the corruption
        unlinkSymbol(f.symbol);  // the index still holds it
        verifySymbolIndex();
      },
      "symbol index holds a symbol the oblist has not");
}

// ---------------------------------------------------------------------------
// The checks of the checking builds

#ifdef QUORVIN_CHECKING
struct WrongAccess {
  const char* what;
  std::function<void()> access;
  const char* failedCheck;
};

TEST(CheckedAccessorsDeathTest, AbortOnACellOfAnotherType) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const WrongAccess cases[] = {
      {"car of a symbol", [] { car(symT); }, "check failed: isCons\\(c\\)"},
      {"cdr of NIL", [] { cdr(NIL); }, "check failed: isCons\\(c\\)"},
      {"setCdr of a string", [] { setCdr(makeStringFrom("s", 1), NIL); }, "check failed: isCons\\(c\\)"},
      {"symbolValue of a pair", [] { symbolValue(makeCons(NIL, NIL)); }, "check failed: isSymbol\\(s\\)"},
      {"integerValue of a real", [] { integerValue(makeReal(1.5)); }, "check failed: isInteger\\(c\\)"},
      {"realValue of an integer", [] { realValue(makeInteger(1)); }, "check failed: isReal\\(c\\)"},
      {"stringText of a symbol", [] { stringText(symT); }, "check failed: isString\\(s\\)"},
  };
  for (const WrongAccess& c : cases) {
    EXPECT_DEATH(c.access(), c.failedCheck) << c.what;
  }
  // The same accessors on cells of their own type pass.
  EXPECT_EQ(integerValue(makeInteger(7)), 7);
  EXPECT_EQ(symbolValue(symT), symT);
}

TEST(GcRootDeathTest, AbortsWhenRecordsAreNotRemovedInNestingOrder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Cell outer = NIL;
        Cell inner = NIL;
        auto outerRoot = std::make_unique<GcRoot>(outer);
        auto innerRoot = std::make_unique<GcRoot>(inner);
        outerRoot.reset();  // removed while the inner record is the head
      },
      "check failed: gcRootChain == this");
  // A catcher that finds a record left above the head it saved.
  EXPECT_DEATH(
      {
        GcRoot* const saved = gcRootChain;
        Cell left = NIL;
        auto leftRoot = std::make_unique<GcRoot>(left);
        restoreGcRootChain(saved);
      },
      "check failed: gcRootChain == savedHead");
  // Removal in nesting order passes and leaves the chain as it was.
  GcRoot* const before = gcRootChain;
  {
    Cell a = NIL;
    GcRoot rootA(a);
    Cell b = NIL;
    GcRoot rootB(b);
  }
  EXPECT_EQ(gcRootChain, before);
}
#endif

// ---------------------------------------------------------------------------
// Sandbox

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "quorvin-sandbox-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    directory_ = templ;
    sandboxDirectory = directory_;
  }
  void TearDown() override {
    sandboxDirectory.clear();
    closeAllFiles();
    std::filesystem::remove_all(directory_);
  }
  std::string directory_;
};

TEST_F(SandboxTest, RefusesEveryNameOutsideTheDirectory) {
  for (const char* name : {"", "/etc/passwd", "../escape", "sub/file", ".", "..", "./x"}) {
    EXPECT_EQ(confinedPath(name), nullptr) << "name \"" << name << "\"";
  }
  const char* path = confinedPath("data.lsp");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path), directory_ + "/data.lsp");
}

TEST_F(SandboxTest, OpenAndLoadReachOnlyFilesInside) {
  EXPECT_EQ(evalText("(OPEN \"/etc/passwd\" \"r\")"), NIL);
  EXPECT_EQ(evalText("(OPEN \"../outside\" \"w\")"), NIL);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(directory_).parent_path() / "outside"));
  EXPECT_EQ(evalText("(LOAD \"/etc/passwd\")"), NIL);

  EXPECT_TRUE(isFile(evalText("(SETQ SANDBOXED (OPEN \"inside.lsp\" \"w\"))")));
  evalText("(PRINT SANDBOXED '(SETQ LOADED-INSIDE 7))");
  EXPECT_EQ(evalText("(CLOSE SANDBOXED)"), symT);
  EXPECT_TRUE(std::filesystem::exists(directory_ + "/inside.lsp"));
  EXPECT_EQ(evalText("(LOAD \"inside.lsp\")"), symT);
  EXPECT_EQ(integerValue(evalText("LOADED-INSIDE")), 7);
}

// LOAD looks for a name in the library folders only outside the sandbox:
// the same name that QUORVIN_PATH provides is found without one and not
// found inside one.
TEST_F(SandboxTest, LoadDoesNotSearchTheLibraryFolders) {
  const std::string folder = directory_ + "-path";
  std::filesystem::create_directory(folder);
  {
    std::FILE* f = std::fopen((folder + "/found-by-search.lsp").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("(SETQ FOUND-BY-SEARCH 1)\n", f);
    std::fclose(f);
  }
  ::setenv("QUORVIN_PATH", folder.c_str(), 1);
  EXPECT_EQ(evalText("(LOAD \"found-by-search.lsp\")"), NIL) << "the sandbox searches nothing";
  sandboxDirectory.clear();
  EXPECT_EQ(evalText("(LOAD \"found-by-search.lsp\")"), symT) << "outside it the folder is searched";
  EXPECT_EQ(integerValue(evalText("FOUND-BY-SEARCH")), 1);
  ::unsetenv("QUORVIN_PATH");
  std::filesystem::remove_all(folder);
}

TEST(Sandbox, WithoutADirectoryNamesPassUnchanged) {
  ASSERT_TRUE(sandboxDirectory.empty());
  const char* name = "../any/name";
  EXPECT_EQ(confinedPath(name), name);
}

TEST(OpenFiles, CloseAllFilesClosesWhatOpenLeftOpen) {
  char name[] = "/tmp/quorvin-close-all-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string open = std::string("(SETQ LEFT-OPEN (OPEN \"") + name + "\" \"r\"))";
  EXPECT_TRUE(isFile(evalText(open)));
  ASSERT_NE(openFileOf(evalText("LEFT-OPEN")), nullptr);
  closeAllFiles();
  EXPECT_EQ(openFileOf(evalText("LEFT-OPEN")), nullptr) << "the table forgets every file";
  std::remove(name);
}

}  // namespace
