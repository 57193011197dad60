#pragma once
// Bytes of a stream cut into lines, as they come.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::session {

// A line longer than `max_line` is cut there, with " ..." (the rest is dropped), so that a runner
// line holding a whole camera image costs no more than that.
class LineSplitter {
 public:
  static constexpr std::size_t kWhole = std::string::npos;  // lines are never cut

  explicit LineSplitter(std::size_t max_line = 300) : max_line_(max_line) {}
  // Feeds bytes; calls `line` for every complete line, without its line feed.
  void feed(std::string_view bytes, const std::function<void(std::string)>& line);
  // The incomplete rest, as a last line (when the stream ended without a line feed).
  std::optional<std::string> finish();

 private:
  std::size_t max_line_;
  std::string partial_;
  bool cut_ = false;
};

}  // namespace vantorel::session
