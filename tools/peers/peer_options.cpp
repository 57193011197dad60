/*
 * Turns option text into numbers and frame sizes, and throws std::invalid_argument with the
 * option's name when the text does not fit. Parsing uses std::from_chars, so the locale plays no
 * part, and the whole text has to be used up.
 */
#include "peers/peer_options.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "peers/frame_limits.h"

namespace vantorel::peers {
namespace {

// Refuses empty text, leading spaces, a plus sign, overflow of T and anything left over, such as
// "12px". With an unsigned T a minus sign fails too.
template <typename T>
bool parse_whole(const std::string& text, T& value) {
  const char* end = text.data() + text.size();
  const auto [stop, err] = std::from_chars(text.data(), end, value);
  return !text.empty() && err == std::errc() && stop == end;
}

}  // namespace

std::int64_t whole_option(const std::string& option, const std::string& text, std::int64_t min, std::int64_t max) {
  std::int64_t value = 0;
  if (!parse_whole(text, value) || value < min || value > max)
    throw std::invalid_argument(option + " wants a whole number from " + std::to_string(min) + " to " +
                                std::to_string(max) + ", got '" + text + "'");
  return value;
}

double number_option(const std::string& option, const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, err] = std::from_chars(text.data(), end, value);
  // from_chars also reads "inf" and "nan", hence the isfinite test.
  if (text.empty() || err != std::errc() || stop != end || !std::isfinite(value))
    throw std::invalid_argument(option + " wants a finite number, got '" + text + "'");
  return value;
}

FrameSize size_option(const std::string& option, const std::string& text) {
  const std::string wanted = option + " wants WxH, such as 320x240, got '" + text + "'";
  const std::size_t x = text.find('x');
  std::uint32_t width = 0, height = 0;
  // Splits at the first 'x': "1x2x3" leaves "2x3" as the height, which parse_whole() refuses.
  if (x == std::string::npos || !parse_whole(text.substr(0, x), width) || !parse_whole(text.substr(x + 1), height))
    throw std::invalid_argument(wanted);
  if (const std::string problem = frame_size_problem(width, height); !problem.empty())
    throw std::invalid_argument(option + " " + text + ": " + problem);
  return {width, height};
}

}  // namespace vantorel::peers
