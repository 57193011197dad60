#pragma once
// The receive buffer: bytes in, complete lines (without their line feed) out.
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::channel {

class LineBuffer {
 public:
  void append(std::string_view bytes);
  // The next complete line without its line feed (a carriage return before it stays).
  std::optional<std::string> next_line();
  std::size_t pending_bytes() const { return data_.size() - start_; }

 private:
  std::string data_;
  std::size_t start_ = 0;
};

}  // namespace vantorel::channel
