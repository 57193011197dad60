#pragma once
// Conversions between Values of records and arguments and the engine's vectors.
#include <string>

#include <Eigen/Geometry>

#include "value/value.h"

namespace vantorel {

// Three numbers from a list or a tuple; throws naming `what` and the value otherwise.
Eigen::Vector3d vec3_of(const Value& v, const std::string& what);
double number_of(const Value& v, const std::string& what);
Value list_of(const Eigen::Vector3d& v);

}  // namespace vantorel
