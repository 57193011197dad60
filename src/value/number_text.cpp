/*
 * Takes the shortest round-trip digits from to_chars in scientific form, then places the decimal
 * point itself, so the layout follows fixed rules whatever the value.
 */
#include "value/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace vantorel {

std::string format_finite_float(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (res.ec != std::errc()) throw std::runtime_error("cannot format a float");
  const std::string sci(buf, res.ptr);  // [-]d[.ddd]e(+|-)XX

  // Finite values are required: "inf" and "nan" have no 'e' to split at.
  const std::size_t e_pos = sci.find('e');
  const bool negative = sci[0] == '-';
  std::string digits;
  for (std::size_t i = negative ? 1 : 0; i < e_pos; ++i)
    if (sci[i] != '.') digits += sci[i];
  const int exponent = std::atoi(sci.c_str() + e_pos + 1);

  std::string out = negative ? "-" : "";
  if (exponent < -4 || exponent >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);  // not "." + digits.substr(1), for which GCC 12 warns of overlap (-Wrestrict)
    }
    const int magnitude = std::abs(exponent);
    out += exponent < 0 ? "e-" : "e+";
    // At least two exponent digits: 1e-05, but 1e-300.
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
  }
  if (exponent < 0) {
    // 1.2e-04 has digits "12" and exponent -4, so three zeros follow the point: 0.00012.
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    return out;
  }
  const auto int_len = static_cast<std::size_t>(exponent) + 1;
  // 1e+02 has one digit for three places and becomes 100.0; 1.2345e+03 is split after four digits
  // into 1234.5.
  if (digits.size() <= int_len) {
    out += digits + std::string(int_len - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, int_len) + "." + digits.substr(int_len);
  }
  return out;
}

std::string format_float(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return format_finite_float(v);
}

std::string format_int(std::int64_t v) { return std::to_string(v); }

}  // namespace vantorel
