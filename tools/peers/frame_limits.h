#pragma once
// The largest frame the example peers take in, from a file, a size option or a socket: each side
// at most what the server renders, and few enough pixels in all that one frame costs a few
// hundred megabytes at most.
#include <cstdint>
#include <string>

#include "session/options.h"

namespace vantorel::peers {

constexpr std::uint64_t max_frame_side = 16384;
constexpr std::uint64_t max_frame_pixels = std::uint64_t{1} << 24;  // 4096 x 4096

// What is wrong with a frame of `width` x `height` pixels: "" when it has pixels and keeps to
// the limits.
std::string frame_size_problem(std::uint64_t width, std::uint64_t height);
// Throws std::runtime_error starting with `what` when the size has a problem.
void check_frame_size(const std::string& what, std::uint64_t width, std::uint64_t height);

struct FrameSize {
  std::uint32_t width = 0, height = 0;
};
// "WxH" given to `option`, read by the tool's option table and within the limits; throws
// session::UsageError naming the option.
FrameSize frame_size_option(const session::OptionTable& table, const std::string& option, const std::string& text);

}  // namespace vantorel::peers
