#pragma once
// Values of the example peers' command-line options, checked with messages that name the option.
#include <cstdint>
#include <string>

namespace vantorel::peers {

// The whole number `text` given to `option`, within [min, max]; throws std::invalid_argument
// naming the option, the text and the range.
std::int64_t whole_option(const std::string& option, const std::string& text, std::int64_t min, std::int64_t max);
// A finite number; throws std::invalid_argument naming the option and the text.
double number_option(const std::string& option, const std::string& text);

struct FrameSize {
  std::uint32_t width = 0, height = 0;
};
// "WxH" within the frame limits (frame_limits.h); throws std::invalid_argument naming the option.
FrameSize size_option(const std::string& option, const std::string& text);

}  // namespace vantorel::peers
