/*
 * Converts between workflow values and the doubles that the robot code computes with. Reading
 * checks type and length before it touches an element. Writing gives plain lists, and a quaternion
 * is turned into Euler angles before it goes out.
 */
#include "objects/robot/pose6.h"

#include <stdexcept>

#include "geometry/rotations.h"
#include "geometry/value_convert.h"

namespace vantorel::robot {

Pose6 pose6_of(const Value& v, const std::string& what) {
  if (!v.is_list() && !v.is_tuple()) throw std::invalid_argument(what + " must be a Pose6 list, not " + v.type_name());
  const auto& items = v.items();
  if (items.size() < 6) {
    throw std::invalid_argument(what + " needs six values [x, y, z, rx, ry, rz], got " + std::to_string(items.size()));
  }
  Pose6 p;
  for (int k = 0; k < 3; ++k) {
    p.position[k] = number_of(items[k], what);
    // Items 0 to 2 fill the position and 3 to 5 the angles, so k = 1 reads y and ry.
    p.euler[k] = number_of(items[k + 3], what);
  }
  return p;
}

Value pose6_value(const Eigen::Vector3d& position, const Eigen::Quaterniond& orientation) {
  return pose6_value(Pose6{position, geometry::euler_from_quat(orientation)});
}

Value pose6_value(const Pose6& pose) {
  const Eigen::Vector3d& p = pose.position;
  const Eigen::Vector3d& e = pose.euler;
  return Value::list({p.x(), p.y(), p.z(), e.x(), e.y(), e.z()});
}

Value route_value(const std::vector<std::vector<double>>& route) {
  List points;
  points.reserve(route.size());
  for (const std::vector<double>& v : route) points.emplace_back(List(v.begin(), v.end()));
  return Value(std::move(points));
}

}  // namespace vantorel::robot
