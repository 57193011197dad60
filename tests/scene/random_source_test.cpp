/*
 * Checks that a random source repeats its draws for the same seed, covers an inclusive range
 * completely and refuses an empty one.
 */
#include <set>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "scene/random_source.h"

namespace vantorel {
namespace {

std::vector<long long> draws(RandomSource& random, long long low, long long high, int n = 2000) {
  std::vector<long long> out;
  for (int i = 0; i < n; ++i) out.push_back(random.uniform(low, high));
  return out;
}

TEST(RandomSource, SeededSourcesRepeatTheirDraws) {
  RandomSource a(42), b(42), c(43);
  EXPECT_EQ(draws(a, 0, 314), draws(b, 0, 314));
  EXPECT_NE(draws(a, 0, 314), draws(c, 0, 314));
  // By now a has made 4000 draws and b 2000, so seeding must discard all earlier state for the two
  // to agree again.
  a.seed(5);
  b.seed(5);
  EXPECT_EQ(draws(a, -20, 20), draws(b, -20, 20));
}

TEST(RandomSource, DrawsEveryWholeNumberOfTheInclusiveRange) {
  const std::pair<long long, long long> ranges[] = {{0, 314}, {-20, 20}, {-7, 7}, {0, 0}, {3, 4}};
  RandomSource random(1);
  for (const auto& [low, high] : ranges) {
    // With 20000 draws over at most 315 numbers, each is expected about 63 times, so a missing one
    // means a wrong range and not bad luck.
    const std::vector<long long> got = draws(random, low, high, 20000);
    const std::set<long long> seen(got.begin(), got.end());
    EXPECT_EQ(*seen.begin(), low);
    EXPECT_EQ(*seen.rbegin(), high);
    EXPECT_EQ(static_cast<long long>(seen.size()), high - low + 1);
  }
}

TEST(RandomSource, AnEmptyRangeFails) {
  RandomSource random;
  EXPECT_THROW(random.uniform(1, 0), std::invalid_argument);
}

}  // namespace
}  // namespace vantorel
