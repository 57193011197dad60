#include "engine/reused_buffers.h"

#include <algorithm>

namespace vantorel::engine {

std::shared_ptr<std::string> ReusedBuffers::take(std::size_t size) {
  const auto free = [](const std::shared_ptr<std::string>& b) { return b.use_count() == 1; };
  auto it = std::find_if(buffers_.begin(), buffers_.end(), [&](const auto& b) { return free(b) && b->size() == size; });
  if (it == buffers_.end()) it = std::find_if(buffers_.begin(), buffers_.end(), free);
  if (it == buffers_.end()) {
    // Every kept buffer is held elsewhere: forget the least recently taken one, its holders keep it.
    if (buffers_.size() >= kKept) buffers_.pop_back();
    buffers_.push_back(std::make_shared<std::string>());
    it = buffers_.end() - 1;
  }
  (*it)->resize(size);
  std::rotate(buffers_.begin(), it, it + 1);
  return buffers_.front();
}

}  // namespace vantorel::engine
