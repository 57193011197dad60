#include "geometry/value_convert.h"

#include <stdexcept>

#include "value/literal_writer.h"

namespace vantorel {

Eigen::Vector3d vec3_of(const Value& v, const std::string& what) {
  if ((v.is_list() || v.is_tuple()) && v.items().size() == 3) {
    const auto& items = v.items();
    if (items[0].is_number() && items[1].is_number() && items[2].is_number())
      return {items[0].as_number(), items[1].as_number(), items[2].as_number()};
  }
  throw std::invalid_argument(what + " must be three numbers, got " + to_literal(v));
}

double number_of(const Value& v, const std::string& what) {
  if (!v.is_number()) throw std::invalid_argument(what + " must be a number, got " + to_literal(v));
  return v.as_number();
}

Value list_of(const Eigen::Vector3d& v) { return Value::list({v.x(), v.y(), v.z()}); }

}  // namespace vantorel
