/*
 * Checks that stand between loosely typed Values and code that needs plain numbers. Each one
 * returns the converted number or throws, with the caller's description at the start of the
 * message; number_of leaves the test for NaN and infinities to finite.
 */
#include "value/number_checks.h"

#include <cmath>
#include <stdexcept>

#include "value/literal_writer.h"
#include "value/number_text.h"

namespace vantorel {

double number_of(const Value& v, const std::string& what) {
  if (!v.is_number()) throw std::invalid_argument(what + " must be a number, got " + to_literal(v));
  return finite(v.as_number(), what);
}

double finite(double x, const std::string& what) {
  if (!std::isfinite(x)) throw std::invalid_argument(what + " must be a finite number, got " + format_float(x));
  return x;
}

std::int64_t count_of(const Value& v, const std::string& what) {
  if (!v.is_int() || v.as_int() < 0) {
    // A negative integer is shown as it is, such as -3, while for other values only the type is
    // named.
    const std::string got = v.is_int() ? std::to_string(v.as_int()) : std::string("a value of type ") + v.type_name();
    throw std::invalid_argument(what + " must be a whole number >= 0, got " + got);
  }
  return v.as_int();
}

std::array<double, 3> three_numbers_of(const Value& v, const std::string& what) {
  // The length is tested before any item is touched. A wrong shape or item type falls through to
  // the last throw; three numbers that are not all finite get their own message.
  if ((v.is_list() || v.is_tuple()) && v.items().size() == 3) {
    const auto& items = v.items();
    if (items[0].is_number() && items[1].is_number() && items[2].is_number()) {
      const std::array<double, 3> out{items[0].as_number(), items[1].as_number(), items[2].as_number()};
      if (std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2])) return out;
      throw std::invalid_argument(what + " must be three finite numbers, got " + to_literal(v));
    }
  }
  throw std::invalid_argument(what + " must be three numbers, got " + to_literal(v));
}

}  // namespace vantorel
