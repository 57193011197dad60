#pragma once
// Conversions between Values of records and arguments and the engine's vectors. Every number that
// comes through here is finite (value/number_checks.h), so none that is not reaches the engine, a
// plan or a saved record.
#include <array>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "value/number_checks.h"
#include "value/value.h"

namespace vantorel {

// Three finite numbers from a list or a tuple; throws naming `what` and the value otherwise.
Eigen::Vector3d vec3_of(const Value& v, const std::string& what);
inline Eigen::Vector3d vec3_of(const std::array<double, 3>& xyz) { return {xyz[0], xyz[1], xyz[2]}; }
// Every entry finite, else the first offending one is named.
std::vector<double> all_finite(std::vector<double> xs, const std::string& what);
Value list_of(const Eigen::Vector3d& v);

}  // namespace vantorel
