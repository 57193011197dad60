#pragma once
// Number text shared by the literal notation, JSON and generated model files.
#include <cstdint>
#include <string>

namespace vantorel {

// The shortest text that reads back to the same double, always with a "." or an exponent;
// the exponent form when the decimal exponent is below -4 or at least 16 (0.5, 1.0, 1e-05,
// 1e+16, 1000000000000000.0). Only for finite values.
std::string format_finite_float(double v);
// As above, with "nan", "inf" and "-inf".
std::string format_float(double v);
std::string format_int(std::int64_t v);

}  // namespace vantorel
