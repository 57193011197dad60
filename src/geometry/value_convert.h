#pragma once
// Conversions between Values of records and arguments and the engine's vectors. Every number that
// comes through here is finite: NaN and the infinities are refused with the value in the message,
// so none reaches the engine, a plan or a saved record.
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "value/value.h"

namespace vantorel {

// Three finite numbers from a list or a tuple; throws naming `what` and the value otherwise.
Eigen::Vector3d vec3_of(const Value& v, const std::string& what);
// A finite integer or float as a double; throws naming `what` and the value otherwise.
double number_of(const Value& v, const std::string& what);
// `x` when it is finite; throws naming `what` and `x` otherwise. For numbers that a computation
// made rather than a Value carried (a solver's answer, a matrix product).
double finite(double x, const std::string& what);
// Every entry finite, else the first offending one is named.
std::vector<double> all_finite(std::vector<double> xs, const std::string& what);
Value list_of(const Eigen::Vector3d& v);

}  // namespace vantorel
