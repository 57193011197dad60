/*
 * Fixes the text form of numbers: the shortest digits that read back to the same double, with a
 * point or exponent so that a float can't be taken for an integer. A table pins the layout, then
 * random bit patterns test the round trip.
 */
#include "value/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <cstring>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

TEST(NumberText, ShortestRoundTripLayout) {
  // The layout changes at both ends: 0.0001 is written out but 1e-05 is not, and
  // 9999999999999998.0 is written out but 1e+16 is not.
  const std::pair<double, const char*> cases[] = {
      {0.5, "0.5"},
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.5e-7, "1.5e-07"},
      {-2.5e300, "-2.5e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {1234.5678, "1234.5678"},
      {100.0, "100.0"},
      {0.001, "0.001"},
      {9999999999999998.0, "9999999999999998.0"},
      {3.14159, "3.14159"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(format_finite_float(v), text);
  EXPECT_EQ(format_float(std::nan("")), "nan");
  EXPECT_EQ(format_float(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(format_float(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(format_int(-42), "-42");
}

TEST(NumberText, RandomDoublesReadBackExactly) {
  // A fixed seed makes a failing value come back on each run.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    double v;
    const std::uint64_t bits = rng();
    // Random bits, unlike random numbers from a range, reach tiny and huge exponents alike.
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    const std::string text = format_finite_float(v);
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    // Comparing bytes also tells -0.0 from 0.0, which == does not.
    ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
    ASSERT_TRUE(text.find_first_of(".e") != std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vantorel
