/*
 * Checks how dynamic values and plain doubles are turned into finite numbers, and the exact words
 * used to refuse the rest. A small helper runs one conversion and hands back its error text, so
 * tables of inputs can be compared as strings. Accepted inputs are compared by value.
 */
#include "geometry/value_convert.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantorel {
namespace {

using ::testing::HasSubstr;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

template <typename Fn>
std::string failure_of(Fn fn) {
  try {
    fn();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  // Matches no expected message, so a conversion that wrongly succeeds shows up as a mismatch.
  // Other exception types pass through and fail the test.
  return "(no failure)";
}

TEST(ValueConvert, NonFiniteNumbersAreRefusedWithTheirValue) {
  const std::pair<Value, std::string> numbers[] = {
      {Value(inf), "speed must be a finite number, got inf"},
      {Value(-inf), "speed must be a finite number, got -inf"},
      {Value(nan), "speed must be a finite number, got nan"},
      {Value("1"), "speed must be a number, got '1'"},
  };
  for (const auto& [v, message] : numbers)
    EXPECT_EQ(failure_of([&v = v] { number_of(v, "speed"); }), message);
  EXPECT_EQ(number_of(Value(3), "speed"), 3.0);

  // A wrong count and a non-finite entry get different wording, and the brackets follow the kind
  // of sequence: [ ] for a list, ( ) for a tuple.
  const std::pair<Value, std::string> vectors[] = {
      {Value::list({0, inf, 0}), "pos must be three finite numbers, got [0, inf, 0]"},
      {Value::tuple({nan, 0.0, 0.0}), "pos must be three finite numbers, got (nan, 0.0, 0.0)"},
      {Value::list({0, 0}), "pos must be three numbers, got [0, 0]"},
  };
  for (const auto& [v, message] : vectors)
    EXPECT_EQ(failure_of([&v = v] { vec3_of(v, "pos"); }), message);
  EXPECT_EQ(vec3_of(Value::list({1, 2.5, -3}), "pos"), Eigen::Vector3d(1, 2.5, -3));

  // The first bad entry is the one named: nan at index 2, although inf follows at 3.
  EXPECT_THAT(failure_of([] { all_finite({0, 1, nan, inf}, "the answer"); }),
              HasSubstr("the answer [2] must be a finite number, got nan"));
  EXPECT_EQ(all_finite({0, 1e300}, "the answer"), (std::vector<double>{0, 1e300}));
}

}  // namespace
}  // namespace vantorel
