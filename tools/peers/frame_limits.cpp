/*
 * Judges whether a frame size is usable and words the reason when it is not. The rule sits in one
 * function that returns text, empty for a good size; the other two turn that text into the
 * exception their callers expect, a usage error for options and a runtime error for other input.
 */
#include "peers/frame_limits.h"

#include <stdexcept>

namespace vantorel::peers {

std::string frame_size_problem(std::uint64_t width, std::uint64_t height) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
  if (width == 0 || height == 0) return size + " hold no image";
  if (width > max_frame_side || height > max_frame_side)
    return size + " are too large: a side may be at most " + std::to_string(max_frame_side);
  // Both sides are at most 16384 by now, so the product cannot overflow. 8192 x 4096 passes the
  // side test but fails here.
  if (width * height > max_frame_pixels)
    return size + " are too many: at most " + std::to_string(max_frame_pixels) + " in all";
  return {};
}

FrameSize frame_size_option(const session::OptionTable& table, const std::string& option, const std::string& text) {
  const session::Size size = table.size(option, text, 0, UINT32_MAX);
  if (const std::string problem = frame_size_problem(size.width, size.height); !problem.empty())
    throw session::UsageError(option + " " + text + ": " + problem);
  return {std::uint32_t(size.width), std::uint32_t(size.height)};
}

void check_frame_size(const std::string& what, std::uint64_t width, std::uint64_t height) {
  if (const std::string problem = frame_size_problem(width, height); !problem.empty())
    throw std::runtime_error(what + ": " + problem);
}

}  // namespace vantorel::peers
