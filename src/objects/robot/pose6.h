#pragma once
// Pose6 values ([x, y, z, rx, ry, rz]) and routes as the channel and workflows pass them.
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "value/value.h"

namespace vantorel::robot {

struct Pose6 {
  Eigen::Vector3d position;
  Eigen::Vector3d euler;
};

// The first six numbers of a list or tuple; throws naming `what` otherwise.
Pose6 pose6_of(const Value& v, const std::string& what);
Value pose6_value(const Eigen::Vector3d& position, const Eigen::Quaterniond& orientation);
Value pose6_value(const Pose6& pose);
// A list of lists of floats.
Value route_value(const std::vector<std::vector<double>>& route);

}  // namespace vantorel::robot
