/*
 * Converts three-number Values to Eigen vectors and back, and checks number lists for NaN and
 * infinity.
 */
#include "geometry/value_convert.h"

#include <algorithm>
#include <cmath>

namespace vantorel {

Eigen::Vector3d vec3_of(const Value& v, const std::string& what) { return vec3_of(three_numbers_of(v, what)); }

std::vector<double> all_finite(std::vector<double> xs, const std::string& what) {
  const auto bad = std::find_if(xs.begin(), xs.end(), [](double x) { return !std::isfinite(x); });
  // The subtraction gives a zero-based index: in {1, NaN} the label ends in [1].
  if (bad != xs.end()) finite(*bad, what + " [" + std::to_string(bad - xs.begin()) + "]");
  return xs;
}

Value list_of(const Eigen::Vector3d& v) { return Value::list({v.x(), v.y(), v.z()}); }

}  // namespace vantorel
