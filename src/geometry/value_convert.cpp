#include "geometry/value_convert.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "value/literal_writer.h"
#include "value/number_text.h"

namespace vantorel {

Eigen::Vector3d vec3_of(const Value& v, const std::string& what) {
  if ((v.is_list() || v.is_tuple()) && v.items().size() == 3) {
    const auto& items = v.items();
    if (items[0].is_number() && items[1].is_number() && items[2].is_number()) {
      const Eigen::Vector3d out(items[0].as_number(), items[1].as_number(), items[2].as_number());
      if (out.allFinite()) return out;
      throw std::invalid_argument(what + " must be three finite numbers, got " + to_literal(v));
    }
  }
  throw std::invalid_argument(what + " must be three numbers, got " + to_literal(v));
}

double number_of(const Value& v, const std::string& what) {
  if (!v.is_number()) throw std::invalid_argument(what + " must be a number, got " + to_literal(v));
  return finite(v.as_number(), what);
}

double finite(double x, const std::string& what) {
  if (!std::isfinite(x)) throw std::invalid_argument(what + " must be a finite number, got " + format_float(x));
  return x;
}

std::vector<double> all_finite(std::vector<double> xs, const std::string& what) {
  const auto bad = std::find_if(xs.begin(), xs.end(), [](double x) { return !std::isfinite(x); });
  if (bad != xs.end()) finite(*bad, what + " [" + std::to_string(bad - xs.begin()) + "]");
  return xs;
}

Value list_of(const Eigen::Vector3d& v) { return Value::list({v.x(), v.y(), v.z()}); }

}  // namespace vantorel
