#pragma once
// Numbers read out of Values of records and arguments. Every number that comes through here is
// finite: NaN and the infinities are refused with the value in the message. Each throws
// std::invalid_argument naming `what` and the value when the value is not what is asked for.
#include <array>
#include <cstdint>
#include <string>

#include "value/value.h"

namespace vantorel {

// A finite integer or float as a double.
double number_of(const Value& v, const std::string& what);
// `x` when it is finite. For numbers that a computation made rather than a Value carried (a
// solver's answer, a matrix product).
double finite(double x, const std::string& what);
// A whole number >= 0.
std::int64_t count_of(const Value& v, const std::string& what);
// Three finite numbers from a list or a tuple.
std::array<double, 3> three_numbers_of(const Value& v, const std::string& what);

}  // namespace vantorel
