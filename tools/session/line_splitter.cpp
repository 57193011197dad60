/*
 * Gathers bytes in partial_ across calls until a line feed completes the line; cut_ remembers that
 * the current line already has its " ...", so its further bytes are dropped.
 */
#include "session/line_splitter.h"

#include <algorithm>
#include <utility>

namespace vantorel::session {

void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string)>& line) {
  while (!bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, lf);
    if (!cut_) {
      // With max_line_ 300 and 290 bytes held, a piece of 25 adds 10 and the mark.
      const std::size_t room = max_line_ - std::min(max_line_, partial_.size());
      partial_.append(piece.substr(0, room));
      if (piece.size() > room) {
        partial_ += " ...";
        cut_ = true;
      }
    }
    if (lf == std::string_view::npos) return;
    line(std::exchange(partial_, std::string()));
    cut_ = false;
    bytes.remove_prefix(lf + 1);
  }
}

std::optional<std::string> LineSplitter::finish() {
  if (partial_.empty()) return std::nullopt;
  cut_ = false;
  return std::exchange(partial_, std::string());
}

}  // namespace vantorel::session
