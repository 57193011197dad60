#include "channel/line_buffer.h"

namespace vantorel::channel {

void LineBuffer::append(std::string_view bytes) {
  if (start_ > 0 && start_ * 2 >= data_.size()) {
    data_.erase(0, start_);
    start_ = 0;
  }
  data_.append(bytes);
}

std::optional<std::string> LineBuffer::next_line() {
  const std::size_t end = data_.find('\n', start_);
  if (end == std::string::npos) return std::nullopt;
  std::string line = data_.substr(start_, end - start_);
  start_ = end + 1;
  return line;
}

}  // namespace vantorel::channel
