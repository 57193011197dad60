/*
 * Cuts the incoming bytes into lines, with start_ and scanned_ marking what is consumed and what
 * is searched. The cap is applied in next_line, not in append, so callers should drain it after
 * each append.
 */
#include "channel/line_buffer.h"

#include <algorithm>

namespace vantorel::channel {

void LineBuffer::append(std::string_view bytes) {
  // Erasing only when at least half is consumed keeps the bytes moved no more than the bytes
  // dropped.
  if (start_ > 0 && start_ * 2 >= data_.size()) {
    data_.erase(0, start_);
    // scanned_ is never below start_, so this cannot wrap.
    scanned_ -= start_;
    start_ = 0;
  }
  data_.append(bytes);
}

void LineBuffer::drop_pending() {
  if (!dropping_) dropping_ = Line{data_.substr(start_, kept_of_dropped), 0, true};
  dropping_->length += data_.size() - start_;
  std::string().swap(data_);  // gives the memory back
  start_ = scanned_ = 0;
}

std::optional<LineBuffer::Line> LineBuffer::next_line() {
  const std::size_t end = data_.find('\n', std::max(start_, scanned_));
  if (end == std::string::npos) {
    scanned_ = data_.size();
    if (dropping_ || pending_bytes() > max_line_) drop_pending();
    return std::nullopt;
  }
  Line line;
  if (dropping_) {
    line = std::move(*dropping_);
    // Adds the final piece, up to the line feed, to the lengths counted by drop_pending.
    line.length += end - start_;
    dropping_.reset();
  } else if (end - start_ > max_line_) {
    line = Line{data_.substr(start_, std::min(kept_of_dropped, end - start_)), end - start_, true};
  } else {
    line = Line{data_.substr(start_, end - start_), end - start_, false};
  }
  start_ = scanned_ = end + 1;
  return line;
}

}  // namespace vantorel::channel
