// The random generator: the Schrage step, the shuffle table and the bounds
// of the fraction, with the state set by hand. No interpreter is started.
#include <gtest/gtest.h>

#include <cstdint>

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

TEST(NextRandom, ShufflesThroughTheEntryChosenByTheLastOutput) {
  for (const std::int32_t j : {0, 7, 31}) {
    setState(1, j);
    const float fraction = nextRandom();
    EXPECT_EQ(randomState.current, 16807);
    EXPECT_EQ(randomState.lastOutput, 1000 + j) << "entry " << j;
    EXPECT_EQ(randomState.table[j], 16807) << "entry " << j;
    for (std::int32_t i = 0; i < 32; ++i) {
      if (i != j) {
        EXPECT_EQ(randomState.table[i], 1000 + i);
      }
    }
    EXPECT_EQ(fraction, static_cast<float>((1000.0 + j) / modulus));
  }
}

TEST(NextRandom, ConsecutiveCallsFollowTheTable) {
  setState(1, 3);
  nextRandom();  // takes entry 3 (1003), which selects entry 0 next
  EXPECT_EQ(randomState.lastOutput, 1003);
  nextRandom();
  EXPECT_EQ(randomState.current, 282475249);
  EXPECT_EQ(randomState.lastOutput, 1000);
  EXPECT_EQ(randomState.table[0], 282475249);
  EXPECT_EQ(randomState.table[3], 16807);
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
  randomState = RandomState{};
  randomState.current = 12345;
  for (std::int32_t i = 0; i < 32; ++i) {
    randomState.current = randomStep(randomState.current);
    randomState.table[i] = randomState.current;
  }
  randomState.lastOutput = randomState.table[0];
  for (int i = 0; i < 100000; ++i) {
    const float f = nextRandom();
    ASSERT_GT(f, 0.0f);
    ASSERT_LE(f, 0.99999f);
  }
}
