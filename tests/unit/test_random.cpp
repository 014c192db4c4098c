// The random generator: the Schrage step, the fractions of fixed seeds, the
// shuffle table as a whole and the bounds of the fraction. No interpreter
// is started.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <vector>

#include "builtins/builtins.h"

namespace {
constexpr std::int32_t modulus = 2147483647;

// The multiplicative step computed directly with a 64-bit product.
std::int32_t referenceStep(std::int32_t current) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(current) * 16807 % modulus);
}

// A state with a known table: entry i holds 1000 + i, and the last output
// selects entry `j`.
void setState(std::int32_t current, std::int32_t j) {
  randomState.current = current;
  for (std::int32_t i = 0; i < 32; ++i) randomState.table[i] = 1000 + i;
  randomState.lastOutput = j * 67108864 + 5;
}
}  // namespace

TEST(RandomStep, FirstStepsFromOne) {
  EXPECT_EQ(randomStep(1), 16807);
  EXPECT_EQ(randomStep(16807), 282475249);
  EXPECT_EQ(randomStep(282475249), 1622650073);
}

TEST(RandomStep, AgreesWithTheDirectProduct) {
  // Around the boundaries of Schrage's decomposition and the top of the range.
  const std::int32_t values[] = {1,         2,         127772,     127773,     127774,
                                 2836,      16807,     1043618065, 2147483646, 2147483645,
                                 123456789, 987654321, 1622650073};
  for (const std::int32_t v : values) {
    EXPECT_EQ(randomStep(v), referenceStep(v)) << "from " << v;
    EXPECT_GT(randomStep(v), 0) << "from " << v;
  }
}

TEST(RandomStep, TenThousandthValueFromOne) {
  // The published check value of the minimal standard generator.
  std::int32_t v = 1;
  for (int i = 0; i < 10000; ++i) v = randomStep(v);
  EXPECT_EQ(v, 1043618065);
}

// The first fractions after seeding, worked out by hand from the
// generator's description (40 steps from the seed fill the table, then each
// call takes one step and shuffles it in): for the seed 1, and for the seed
// the time of day 12:34:07.56 packs to.
TEST(NextRandom, FirstFractionsOfFixedSeeds) {
  struct Case {
    std::int32_t seed;
    float fractions[5];
  };
  const Case cases[] = {
      {1, {0x1.a9fbbcp-2f, 0x1.78b02ep-4f, 0x1.83483cp-1f, 0x1.0f34dep-1f, 0x1.dc622cp-1f}},
      {34 + 256 * 12 + 65536 * 56 + 16777216 * 7,
       {0x1.88fc4ap-3f, 0x1.7b7b90p-1f, 0x1.b993e8p-1f, 0x1.976ac2p-1f, 0x1.ccb5c2p-1f}},
  };
  for (const Case& c : cases) {
    seedRandom(c.seed);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(nextRandom(), c.fractions[i]) << "seed " << c.seed << ", fraction " << i + 1;
    }
  }
}

// The shuffle delivers every value of the stream of steps (the 32 that
// filled the table, then one per call) exactly once, never the step made in
// the same call, and not in the order they were made: at every moment the
// table holds exactly the values made and not yet delivered.
TEST(NextRandom, DeliversEveryStepOnceInShuffledOrder) {
  seedRandom(987654321);
  std::vector<std::int32_t> stream;
  for (int i = 31; i >= 0; --i) stream.push_back(randomState.table[i]);
  std::set<std::int32_t> delivered;
  std::ptrdiff_t previousPosition = -1;
  int outOfOrder = 0;
  for (int call = 0; call < 2000; ++call) {
    nextRandom();
    stream.push_back(randomState.current);
    const std::int32_t output = randomState.lastOutput;
    const auto found = std::find(stream.begin(), stream.end() - 1, output);
    ASSERT_NE(found, stream.end() - 1) << "call " << call << " delivered a value not made before it";
    ASSERT_TRUE(delivered.insert(output).second) << "call " << call << " delivered " << output << " again";
    const std::ptrdiff_t position = found - stream.begin();
    if (position < previousPosition) ++outOfOrder;
    previousPosition = position;
  }
  EXPECT_GT(outOfOrder, 100) << "the values come nearly in the order they were made";

  std::vector<std::int32_t> waiting;
  for (const std::int32_t v : stream) {
    if (delivered.count(v) == 0) waiting.push_back(v);
  }
  std::vector<std::int32_t> table(std::begin(randomState.table), std::end(randomState.table));
  std::sort(waiting.begin(), waiting.end());
  std::sort(table.begin(), table.end());
  EXPECT_EQ(table, waiting);
}

TEST(NextRandom, FractionIsCappedBelowOne) {
  setState(1, 31);
  randomState.table[31] = modulus - 1;  // 0.9999999995...
  EXPECT_EQ(static_cast<double>(nextRandom()), 0.9999899864196777);

  // Just below the cap the fraction is the rounded product itself.
  setState(1, 31);
  randomState.table[31] = 2147462000;  // about 0.99998992
  const float below = nextRandom();
  EXPECT_EQ(below, static_cast<float>(2147462000.0 / modulus));
  EXPECT_LE(below, 0.99999f);
}

TEST(NextRandom, SmallestEntryGivesAPositiveFraction) {
  setState(1, 2);
  randomState.table[2] = 1;
  const float f = nextRandom();
  EXPECT_GT(f, 0.0f);
  EXPECT_EQ(f, static_cast<float>(1.0 / modulus));
}

TEST(NextRandom, UnseededStateIsSeededAndFillsTheTableInStepOrder) {
  randomState = RandomState{};
  const float f = nextRandom();
  if (randomState.current == 0) GTEST_SKIP() << "seeded at exactly midnight";
  EXPECT_GT(f, 0.0f);
  EXPECT_LE(f, 0.99999f);
  // Seeding fills entries 31 down to 0 with consecutive steps; the one output
  // step since then replaced a single entry, which breaks at most two links.
  int links = 0;
  for (int i = 0; i < 31; ++i) {
    if (randomState.table[i] == randomStep(randomState.table[i + 1])) ++links;
  }
  EXPECT_GE(links, 29);
  int holdsCurrent = 0;
  for (const std::int32_t entry : randomState.table) holdsCurrent += entry == randomState.current;
  EXPECT_EQ(holdsCurrent, 1);
}

TEST(NextRandom, StaysInBoundsOverManyCalls) {
  seedRandom(12345);
  for (int i = 0; i < 100000; ++i) {
    const float f = nextRandom();
    ASSERT_GT(f, 0.0f);
    ASSERT_LE(f, 0.99999f);
  }
}
