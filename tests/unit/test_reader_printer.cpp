// What the console dialogue cannot show about streams, the reader and the
// printer: push-back and the line state behind discarding after an error,
// the file table, how far a read consumes, collections during a string
// literal, and that printing allocates nothing, stops on an interrupt and
// ends on every shape of circular structure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "io/io.h"
#include "io/sandbox.h"
#include "test_support.h"

namespace {

std::int32_t errorCode(auto&& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.code;
  }
  return 0;
}

// A file stream over a copy of `text`, for several reads in a row.
struct TextStream {
  std::string text;
  Stream stream;
  explicit TextStream(std::string t) : text(std::move(t)) {
    stream.file = fmemopen(text.data(), text.size(), "r");
  }
  ~TextStream() { std::fclose(stream.file); }
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;
};

// Makes standard input a pipe that holds `text` and ends after it, and sets
// the console up again to read it.
void feedConsole(const std::string& text) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fds[1]);
  ASSERT_EQ(dup2(fds[0], 0), 0);
  close(fds[0]);
  initConsole();
}

bool isSymbolNamed(Cell c, const std::string& name) {
  return isSymbol(c) && std::string(symbolName(c), symbolNameLength(c)) == name;
}

// n fresh pairs, the i-th made being (i), kept alive by a protected list
// while they are made; the vector is filled once nothing allocates any more.
std::vector<Cell> freshPairs(std::size_t n, Cell& keeper) {
  keeper = NIL;
  for (std::size_t i = 0; i < n; ++i) {
    const Cell number = makeInteger(static_cast<std::int32_t>(i));
    const Cell fresh = makeCons(number, NIL);
    keeper = makeCons(fresh, keeper);
  }
  std::vector<Cell> pairs(n);
  std::size_t i = n;
  for (Cell p = keeper; p != NIL; p = cdr(p)) pairs[--i] = car(p);
  return pairs;
}

// ---------------------------------------------------------------------------
// Streams and the console

TEST(Stream, PushBackDeliversTheByteAgain) {
  TextStream t("ab");
  Stream& s = t.stream;
  EXPECT_EQ(getByte(s), 'a');
  EXPECT_EQ(getByte(s), 'b');
  ungetByte(s, 'b');
  EXPECT_EQ(getByte(s), 'b');
  EXPECT_FALSE(s.eof);
  EXPECT_EQ(getByte(s), endOfInput);
  EXPECT_TRUE(s.eof);
  ungetByte(s, endOfInput);  // giving back the end is no byte
  EXPECT_EQ(getByte(s), endOfInput);
}

TEST(Console, PushBackUndoesTheLastTakenByte) {
  feedConsole("ab");
  EXPECT_EQ(consoleLastTaken(), '\n') << "nothing taken yet counts as a line end";
  EXPECT_EQ(getByte(consoleInput), 'a');
  EXPECT_EQ(getByte(consoleInput), 'b');
  ungetByte(consoleInput, 'b');
  EXPECT_EQ(consoleLastTaken(), 'a');
  EXPECT_EQ(getByte(consoleInput), 'b');
  EXPECT_EQ(consoleLastTaken(), 'b');
  EXPECT_FALSE(consoleInput.eof);
  EXPECT_EQ(getByte(consoleInput), endOfInput);
  EXPECT_TRUE(consoleInput.eof);
  EXPECT_EQ(consoleLastTaken(), '\n') << "the end of input ends the line";
}

TEST(Console, TheLastTakenByteIsKnownAcrossARefillOfTheBuffer) {
  // The first read fills the buffer with the line of x and its line feed;
  // "yz" comes with the next. Giving back the y leaves the line feed as the
  // last byte taken, so nothing is discarded after an error there.
  const std::size_t bufferSize = 4096;
  feedConsole(std::string(bufferSize - 1, 'x') + "\nyz\n");
  for (std::size_t i = 0; i < bufferSize; ++i) getByte(consoleInput);
  EXPECT_EQ(consoleLastTaken(), '\n');
  EXPECT_EQ(getByte(consoleInput), 'y');
  EXPECT_EQ(consoleLastTaken(), 'y');
  ungetByte(consoleInput, 'y');
  EXPECT_EQ(consoleLastTaken(), '\n');
  discardConsoleLine();
  EXPECT_TRUE(isSymbolNamed(readCell(consoleInput), "YZ"));
}

// Each form's line is the line of its first byte, whatever line feeds come
// before it: in blanks, in a comment, escaped in a string or a token, or
// written as a character. A file and the console count alike.
TEST(Stream, EveryFormKnowsTheLineItBeginsOn) {
  const std::string text = "A\n; comment\n\"x\\\ny\"\nB\\\nC\n#\\\n D\n(E\n F)\n";
  const std::vector<std::pair<std::string, std::int32_t>> forms = {
      {"A", 1}, {"\"x\ny\"", 3}, {"B\\\nC", 5}, {"10", 7}, {"D", 8}, {"(E F)", 9}, {"*EOF*", 11}};
  TextStream t(text);
  feedConsole(text);
  for (Stream* s : {&t.stream, &consoleInput}) {
    for (const auto& [form, line] : forms) {
      EXPECT_EQ(printed(readCell(*s)), form);
      EXPECT_EQ(s->formLine, line) << form << (s->console ? " (console)" : " (file)");
    }
  }
}

// A FIFO opened for reading is read without blocking: when its writer is
// slow, the read waits for the next bytes instead of taking the pause for
// the end, and the end comes only when the writer closes.
TEST(Stream, AFifoWithASlowWriterIsWaitedForNotEnded) {
  char directory[] = "/tmp/quorvin-fifo-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string path = std::string(directory) + "/slow";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::thread writer([&path] {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) return;
    ssize_t written = ::write(fd, "(A", 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    written += ::write(fd, " B) C\nline", 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    written += ::write(fd, " end\n", 5);
    (void)written;
    ::close(fd);
  });
  // Joined also when an assertion below ends the test early.
  struct Joiner {
    std::thread& thread;
    ~Joiner() {
      if (thread.joinable()) thread.join();
    }
  } joiner{writer};
  Stream s;
  s.file = openFile(path.c_str(), "r");
  ASSERT_NE(s.file, nullptr);
  EXPECT_NE(::fcntl(::fileno(s.file), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(printed(readCell(s)), "(A B)");
  EXPECT_EQ(printed(readCell(s)), "C");
  // The rest of the line, across the writer's second pause, byte by byte.
  EXPECT_EQ(getByte(s), '\n');
  std::string rest;
  for (int c = getByte(s); c != '\n'; c = getByte(s)) {
    ASSERT_NE(c, endOfInput) << "a pause taken for the end after \"" << rest << "\"";
    rest += static_cast<char>(c);
  }
  EXPECT_EQ(rest, "line end");
  EXPECT_FALSE(s.eof);
  writer.join();
  EXPECT_EQ(readCell(s), symEof);
  EXPECT_TRUE(s.eof);
  std::fclose(s.file);
  ::unlink(path.c_str());
  ::rmdir(directory);
}

TEST(Console, AnErrorDropsTheRestOfTheLineTheReaderStoppedIn) {
  feedConsole("abc 'dropped\nnext1\nend\n");
  EXPECT_TRUE(isSymbolNamed(readCell(consoleInput), "ABC"));
  discardConsoleLine();
  EXPECT_TRUE(isSymbolNamed(readCell(consoleInput), "NEXT1"));
  // The token ended at the line feed, which was given back: only it goes.
  discardConsoleLine();
  EXPECT_TRUE(isSymbolNamed(readCell(consoleInput), "END"));
}

TEST(Console, NothingIsDroppedWhenTheReaderStoppedAtALineEnd) {
  feedConsole("\"ab\ncd\" next\n");
  discardConsoleLine();  // nothing read yet
  EXPECT_EQ(errorCode([] { readCell(consoleInput); }), errIllegalStringChar);
  discardConsoleLine();
  EXPECT_TRUE(isSymbolNamed(readCell(consoleInput), "CD\""));
}

TEST(Console, RedirectedInputEndsForGoodAndDiscardingThereNeverWaits) {
  feedConsole("abc");
  EXPECT_TRUE(isSymbolNamed(readCell(consoleInput), "ABC"));
  EXPECT_TRUE(consoleInput.eof);
  discardConsoleLine();  // would block if it read on after the end
  discardConsoleInput();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(readCell(consoleInput), symEof);
    EXPECT_TRUE(consoleInput.eof);
  }
}

TEST(Console, DiscardingAllInputLeavesRedirectedInputAlone) {
  feedConsole("a b\n");
  EXPECT_FALSE(consoleInput.interactive);
  EXPECT_TRUE(isSymbolNamed(readCell(consoleInput), "A"));
  discardConsoleInput();
  EXPECT_TRUE(isSymbolNamed(readCell(consoleInput), "B"));
}

TEST(Console, InputLongerThanTheBufferReadsWhole) {
  std::string text = "(";
  for (int i = 0; i < 2000; ++i) text += std::to_string(i) + " ";  // about 8900 bytes
  text += ")\n";
  feedConsole(text);
  Cell list = readCell(consoleInput);
  int expected = 0;
  for (; isCons(list); list = cdr(list), ++expected) {
    ASSERT_TRUE(isInteger(car(list)));
    ASSERT_EQ(integerValue(car(list)), expected);
  }
  EXPECT_EQ(expected, 2000);
}

// ---------------------------------------------------------------------------
// The file table

TEST(FileTable, NumbersStartAtOneEntriesStayPutAndNumbersAreNeverReused) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const std::uint32_t first = registerFile(f);
  EXPECT_GE(first, 1u);
  Cell file = makeFile(first);
  GcRoot fileRoot(file);
  OpenFile* entry = openFileOf(file);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->stream.file, f);
  EXPECT_FALSE(entry->stream.console);
  EXPECT_FALSE(entry->stream.pipe) << "a regular file";

  // Entries keep their place while the table grows. The others share the
  // first one's FILE; each is given a FILE of its own to close.
  std::uint32_t last = first;
  for (int i = 0; i < 1000; ++i) last = registerFile(std::tmpfile());
  EXPECT_EQ(last, first + 1000);
  EXPECT_EQ(openFileOf(file), entry);
  EXPECT_EQ(openFileCount(), 1001u);

  EXPECT_TRUE(closeOpenFile(file));
  EXPECT_EQ(openFileOf(file), nullptr);
  EXPECT_FALSE(closeOpenFile(file)) << "closed already";
  EXPECT_EQ(openFileCount(), 1000u) << "a closed file's entry is freed";
  std::FILE* g = std::tmpfile();
  EXPECT_EQ(registerFile(g), last + 1) << "a number is not given out again";
  EXPECT_EQ(openFileOf(makeFile(0)), nullptr);
  EXPECT_EQ(openFileOf(makeFile(last + 100)), nullptr);
  EXPECT_EQ(openFileOf(makeInteger(static_cast<std::int32_t>(last))), nullptr);
  EXPECT_EQ(openFileOf(NIL), nullptr);
  closeAllFiles();
  EXPECT_EQ(openFileCount(), 0u);
}

TEST(FileTable, HoldsOnlyTheFilesOpenNow) {
  // Opened and closed over and over, with one file kept open throughout:
  // the table never holds more than the two open at a time, and the File
  // cells go on counting.
  char name[] = "/tmp/quorvin-table-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string path = std::string("\"") + name + "\"";
  evalText("(SETQ KEPT (OPEN " + path + " \"r\"))");
  const std::uint32_t kept = fileIndex(evalText("KEPT"));
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(evalText("(CLOSE (SETQ LAST (OPEN " + path + " \"w\")))"), symT);
    ASSERT_LE(openFileCount(), 1u);
  }
  EXPECT_EQ(fileIndex(evalText("LAST")), kept + 2000);
  const Cell refused = evalText("(ERRORSET (PRINT LAST 1))");
  ASSERT_TRUE(isInteger(refused));
  EXPECT_EQ(integerValue(refused), 9) << "a closed File reaches nothing";
  EXPECT_EQ(evalText("(CLOSE KEPT)"), symT);
  EXPECT_EQ(openFileCount(), 0u);
  std::remove(name);
}

// ---------------------------------------------------------------------------
// The reader

TEST(Reader, ConsumesExactlyOneObject) {
  const struct {
    const char* text;
    int next;  // the byte the stream delivers after one object
  } cases[] = {
      {"abc)", ')'}, {"12(", '('}, {"x;c", ';'}, {"\"s\"x", 'x'},
      {"(a)b", 'b'}, {"'(a) b", ' '}, {"#\\ab", 'b'}, {"#\\\n", endOfInput},
  };
  for (const auto& c : cases) {
    TextStream t(c.text);
    readCell(t.stream);
    EXPECT_EQ(getByte(t.stream), c.next) << c.text;
  }
}

TEST(Reader, TokensThatBeginWithDigitsAsLongAndAsShortAsTheyCome) {
  // The first nine digits of a token are read before its kind is known;
  // what follows them decides.
  const struct {
    const char* text;
    const char* printed;
  } cases[] = {
      {"7", "7"},
      {"123456789", "123456789"},
      {"1234567890", "1234567890"},
      {"2147483647", "2147483647"},
      {"2147483648", "2.1474836e+09"},
      {"-2147483648", "-2147483648"},
      {"000000000001", "1"},
      {"0000000000", "0"},
      {"123456789.5", "1.2345679e+08"},
      {"1234567891E2", "1.2345679e+11"},
      {"123456789a", "123456789A"},
      {"0123456789x", "0123456789X"},
      {"12\\3", "123"},
      {"12\\ 3", "12\\ 3"},
      {"99999999999999999999", "1.0000000e+20"},
  };
  for (const auto& c : cases) {
    TextStream t(std::string(c.text) + " rest");
    EXPECT_EQ(printed(readCell(t.stream)), c.printed) << c.text;
    EXPECT_TRUE(isSymbolNamed(readCell(t.stream), "REST")) << "the token ends where it should: " << c.text;
  }
}

TEST(Reader, AfterAnErrorReadingGoesOnBehindTheOffendingByte) {
  const struct {
    const char* text;
    std::int32_t code;
    const char* then;
  } cases[] = {
      {"#xy", errIllegalReadMacro, "Y"},
      {")a", errUnexpectedClose, "A"},
      {"(a . b c) d", errMissingClose, ")"},
      {"\"a\tb\" c", errIllegalStringChar, "B\""},
      {"(a . ) e", errUnexpectedClose, "E"},
  };
  for (const auto& c : cases) {
    TextStream t(c.text);
    EXPECT_EQ(errorCode([&] { readCell(t.stream); }), c.code) << c.text;
    if (std::string(c.then) == ")") {
      EXPECT_EQ(errorCode([&] { readCell(t.stream); }), errUnexpectedClose) << c.text;
    } else {
      EXPECT_TRUE(isSymbolNamed(readCell(t.stream), c.then)) << c.text;
    }
  }
}

TEST(Reader, EveryReadAfterTheEndGivesEof) {
  TextStream t("  ; only a comment");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(readCell(t.stream), symEof);
  EXPECT_TRUE(t.stream.eof);
}

TEST(Reader, ACollectionDuringAStringLiteralKeepsWhatWasRead) {
  NoGcStress noStress;
  // Garbage strings fill most of the string heap, so that the literal can
  // only grow after a collection has reclaimed them.
  while (stringHeapEnd - stringHeapNext > 600) makeStringFrom("garbage", 7);
  std::string body;
  for (int i = 0; i < 3000; ++i) body += static_cast<char>('a' + i % 26);
  const std::uint64_t before = collectionCount;
  const Cell s = readFrom("\"" + body + "\"");
  EXPECT_GT(collectionCount, before);
  ASSERT_TRUE(isString(s));
  EXPECT_EQ(std::string(stringText(s)), body);
}

TEST(Reader, ALiteralLargerThanTheStringHeapIsOutOfStringSpace) {
  const std::string body(stringHeapSize, 'x');
  EXPECT_EQ(errorCode([&] { readFrom("\"" + body + "\""); }), errOutOfStringSpace);
  // The abandoned text is reclaimed: a later literal reads normally.
  const Cell s = readFrom("\"after\"");
  EXPECT_EQ(std::string(stringText(s)), "after");
}

// ---------------------------------------------------------------------------
// The printer

TEST(Printer, AllocatesNothing) {
  Cell value = readFrom("(a \"s\" 1 2.5 (b . c) #\\x |q| \"\")");
  GcRoot valueRoot(value);
  Cell loop = readFrom("(1 2 3)");
  GcRoot loopRoot(loop);
  setCdr(cdr(cdr(loop)), loop);
  setCar(loop, loop);
  const std::uint8_t* heap = heapNext;
  const std::uint8_t* strings = stringHeapNext;
  const std::uint64_t collections = collectionCount;
  printed(value);
  printed(value, true);
  printed(loop);
  printed(symbolValue(findSymbol("CAR", 3)));
  EXPECT_EQ(heapNext, heap);
  EXPECT_EQ(stringHeapNext, strings);
  EXPECT_EQ(collectionCount, collections);
}

TEST(Printer, PatomRefusesAList) {
  const Cell list = readFrom("(a)");
  std::FILE* sink = std::tmpfile();
  EXPECT_EQ(errorCode([&] { patom(list, sink, false); }), errListToPatom);
  EXPECT_EQ(patom(NIL, sink, false), NIL);
  std::fclose(sink);
}

TEST(Printer, TheInterruptKeyStopsPrintingAndIsConsumed) {
  for (const char* text : {"(1 2 3)", "((((1))))"}) {
    const Cell list = readFrom(text);
    std::FILE* sink = std::tmpfile();
    interruptFlag = 1;
    EXPECT_EQ(errorCode([&] { pcell(list, sink, false); }), errInterrupt) << text;
    EXPECT_EQ(interruptFlag, 0) << text;
    std::fclose(sink);
    EXPECT_EQ(printed(list), text) << "the flag was cleared";
  }
}

TEST(Printer, EveryCdrCycleIsPrintedOnceRound) {
  for (std::size_t n = 1; n <= 12; ++n) {
    for (std::size_t k = 0; k < n; ++k) {
      Cell keeper = NIL;
      GcRoot keeperRoot(keeper);
      const std::vector<Cell> pairs = freshPairs(n, keeper);
      std::string expected = "(";
      for (std::size_t i = 0; i < n; ++i) {
        setCdr(pairs[i], i + 1 < n ? pairs[i + 1] : pairs[k]);
        expected += std::to_string(i) + " ";
      }
      expected += "...)";
      EXPECT_EQ(printed(pairs[0]), expected) << "n " << n << ", cycle from " << k;
    }
  }
}

TEST(Printer, AListMetAgainInsideItselfPrintsAsDots) {
  for (std::size_t n = 1; n <= 10; ++n) {
    for (std::size_t k = 0; k < n; ++k) {
      Cell keeper = NIL;
      GcRoot keeperRoot(keeper);
      const std::vector<Cell> pairs = freshPairs(n, keeper);
      // pairs[i] is (pairs[i + 1]); the last one holds pairs[k].
      for (std::size_t i = 0; i < n; ++i) setCar(pairs[i], i + 1 < n ? pairs[i + 1] : pairs[k]);
      const std::string expected = std::string(n, '(') + "..." + std::string(n, ')');
      EXPECT_EQ(printed(pairs[0]), expected) << "n " << n << ", back to " << k;
    }
  }
}

// The printed form of circular structure, written the slow and obvious way:
// every enclosing list and every pair of the current chain kept in vectors.
bool contains(const std::vector<Cell>& cells, Cell c) {
  return std::find(cells.begin(), cells.end(), c) != cells.end();
}

std::string slowPrinted(Cell c, std::vector<Cell>& enclosing) {
  if (isAtom(c)) return printed(c);
  if (contains(enclosing, c)) return "...";
  enclosing.push_back(c);
  std::string text = "(";
  std::vector<Cell> chain;
  for (Cell pair = c;;) {
    chain.push_back(pair);
    text += slowPrinted(car(pair), enclosing);
    const Cell next = cdr(pair);
    if (!isCons(next)) {
      if (next != NIL) text += " . " + printed(next);
      break;
    }
    if (contains(chain, next)) {
      text += " ...";
      break;
    }
    text += " ";
    pair = next;
  }
  enclosing.pop_back();
  return text + ")";
}

// Random tangles of a few short lists whose cars and cdrs point anywhere
// among them. Among such shapes are some where comparing a list only with
// the one at half its depth never finds the repeat.
TEST(Printer, EveryTangleOfListsPrintsAsTheSlowModelSays) {
  std::uint32_t seed = 12345;
  const auto next = [&seed](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  for (int trial = 0; trial < 3000; ++trial) {
    const std::size_t lists = 1 + next(4);
    std::vector<std::size_t> start(lists + 1, 0);
    for (std::size_t i = 0; i < lists; ++i) start[i + 1] = start[i] + 1 + next(3);
    Cell keeper = NIL;
    GcRoot keeperRoot(keeper);
    const std::vector<Cell> pairs = freshPairs(start[lists], keeper);
    for (std::size_t i = 0; i < lists; ++i) {
      for (std::size_t j = start[i]; j < start[i + 1]; ++j) {
        setCdr(pairs[j], j + 1 < start[i + 1] ? pairs[j + 1] : NIL);
        const std::uint32_t target = next(static_cast<std::uint32_t>(lists) + 1);
        if (target < lists) setCar(pairs[j], pairs[start[target]]);  // else keeps its number
      }
    }
    if (next(3) == 0) setCdr(pairs[next(static_cast<std::uint32_t>(pairs.size()))],
                             pairs[next(static_cast<std::uint32_t>(pairs.size()))]);
    std::vector<Cell> enclosing;
    ASSERT_EQ(printed(pairs[0]), slowPrinted(pairs[0], enclosing)) << "trial " << trial;
  }
}

TEST(StandardOutputDeathTest, AFailedWriteIsKnownOnceTheBufferIsFlushed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Standard output on a device that takes nothing: the printed list stays
  // in the buffer until it is flushed, and then the failure is known.
  EXPECT_EXIT(
      {
        std::FILE* full = std::freopen("/dev/full", "w", stdout);
        if (full == nullptr) std::_Exit(3);
        const bool before = standardOutputFailed();
        std::string text = "(";
        for (int i = 0; i < 1500; ++i) text += std::to_string(i) + " ";  // more than a buffer
        pcell(readFrom(text + ")"), stdout, false);
        std::fflush(stdout);
        std::_Exit(!before && standardOutputFailed() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Formats, NumbersWrittenToABufferReportTheirFullLength) {
  evalText("(INTEGER-FORMAT \"8ld\")");
  char small[4];
  EXPECT_EQ(formatInteger(small, sizeof small, 42), 8);
  EXPECT_STREQ(small, "   ");
  EXPECT_TRUE(integerFormatIsSafe(integerFormat));
  EXPECT_FALSE(integerFormatIsSafe("%s"));
  EXPECT_FALSE(integerFormatIsSafe("5d"));
  EXPECT_TRUE(realFormatIsSafe(floatFormat));
  EXPECT_FALSE(realFormatIsSafe("%d"));
  char buffer[32];
  EXPECT_EQ(formatReal(buffer, sizeof buffer, 0.5), 10);
  EXPECT_STREQ(buffer, "0.50000000");
}

}  // namespace

// ---------------------------------------------------------------------------
// Source places: where each list read from a loaded file began.

namespace {
// The place recorded for `list`, as "FILE:LINE", or "" for none.
std::string placeOf(Cell list) {
  const SourcePlaces places(std::vector<Cell>{list});
  SourcePlace place;
  if (!places.find(list, place)) return "";
  return *place.file + ":" + std::to_string(place.line);
}
}  // namespace

TEST(SourcePlaces, EachListOfALoadedFormKeepsItsLineThroughCollectionsAndDiesWithIt) {
  NoGcStress noStress;
  collectGarbage();
  const std::size_t before = sourcePlaceCount();
  TextStream text("(A\n  (B C)\n\n\n  ((D) '(1 2) ()))\n(DROPPED (TOO))\n");
  text.stream.placeFile = sourcePlaceFile("code.lsp");
  Cell kept = readCell(text.stream);
  GcRoot root(kept);
  readCell(text.stream);  // left unprotected: it dies
  EXPECT_EQ(sourcePlaceCount(), before + 2);  // one anchor for each form
  EXPECT_EQ(placeOf(kept), "code.lsp:1");
  collectGarbage();
  EXPECT_EQ(sourcePlaceCount(), before + 1);
  const Cell third = car(cdr(cdr(kept)));
  EXPECT_EQ(placeOf(kept), "code.lsp:1");
  EXPECT_EQ(placeOf(car(cdr(kept))), "code.lsp:2");
  EXPECT_EQ(placeOf(third), "code.lsp:5");
  EXPECT_EQ(placeOf(car(third)), "code.lsp:5");
  EXPECT_EQ(placeOf(car(cdr(third))), "code.lsp:5");            // the quote form
  EXPECT_EQ(placeOf(car(cdr(car(cdr(third))))), "code.lsp:5");  // the quoted list
  EXPECT_EQ(placeOf(cdr(kept)), "");  // a list's other pairs have none
  kept = NIL;
  collectGarbage();
  EXPECT_EQ(sourcePlaceCount(), before);
}

TEST(SourcePlaces, ALambdaOutlivesItsFormAndAlteredCodeGivesNoPlace) {
  NoGcStress noStress;
  collectGarbage();
  const std::size_t before = sourcePlaceCount();
  TextStream text("(SETQ F\n  '(LAMBDA (X)\n     (CAR\n       (CDR X))))\n");
  text.stream.placeFile = sourcePlaceFile("lib.lsp");
  Cell lambda = car(cdr(car(cdr(cdr(readCell(text.stream))))));
  GcRoot root(lambda);
  collectGarbage();  // the SETQ form dies; the lambda keeps its anchor
  EXPECT_EQ(sourcePlaceCount(), before + 1);
  const Cell body = car(cdr(cdr(lambda)));
  EXPECT_EQ(placeOf(lambda), "lib.lsp:2");
  EXPECT_EQ(placeOf(body), "lib.lsp:3");
  EXPECT_EQ(placeOf(car(cdr(body))), "lib.lsp:4");
  setCdr(cdr(body), makeCons(makeInteger(5), NIL));  // the code is altered as data
  EXPECT_EQ(placeOf(body), "");
}

TEST(SourcePlaces, ALongListOfDataInsideCodeKeepsThePlacesAroundIt) {
  NoGcStress noStress;
  std::string numbers;
  for (int i = 0; i < 1000; ++i) numbers += " " + std::to_string(i);
  TextStream text("(LAMBDA (X)\n  (CAR '(" + numbers + "))\n  (CDR X))\n");
  text.stream.placeFile = sourcePlaceFile("data.lsp");
  Cell lambda = readCell(text.stream);
  GcRoot root(lambda);
  EXPECT_EQ(placeOf(car(cdr(cdr(lambda)))), "data.lsp:2");
  EXPECT_EQ(placeOf(car(cdr(cdr(cdr(lambda))))), "data.lsp:3");
}

TEST(SourcePlaces, AStreamWithoutAFileNumberRecordsNothing) {
  NoGcStress noStress;
  const std::size_t before = sourcePlaceCount();
  TextStream text("(A (B) (C))\n");
  const Cell list = readCell(text.stream);
  EXPECT_EQ(sourcePlaceCount(), before);
  EXPECT_EQ(placeOf(list), "");
}
