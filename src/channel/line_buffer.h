#pragma once
// The receive buffer: bytes in, complete lines (without their line feed) out. A line longer than
// the cap is not kept: its bytes are dropped as they come, and it comes out as its first bytes
// and its full length, so memory stays bounded and every byte is looked at once.
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::channel {

class LineBuffer {
 public:
  // A call line parses into values that take up to about sixty times its bytes (a list of
  // single digits); at this cap one line stays below half a gigabyte.
  static constexpr std::size_t default_max_line = 8u << 20;
  static constexpr std::size_t kept_of_dropped = 512;

  struct Line {
    std::string text;        // the line, or the first bytes of a line that was too long
    std::size_t length = 0;  // the line's length in bytes
    bool too_long = false;
  };

  explicit LineBuffer(std::size_t max_line = default_max_line) : max_line_(max_line) {}
  void append(std::string_view bytes);
  // The next complete line without its line feed (a carriage return before it stays).
  std::optional<Line> next_line();
  std::size_t pending_bytes() const { return data_.size() - start_; }

 private:
  void drop_pending();

  std::size_t max_line_;
  std::string data_;
  std::size_t start_ = 0;    // where the next line begins
  std::size_t scanned_ = 0;  // bytes before this hold no line feed of the pending line
  std::optional<Line> dropping_;  // the over-long line whose bytes are being dropped
};

}  // namespace vantorel::channel
