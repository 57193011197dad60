#include "scene/action.h"

namespace vantorel {

bool ActionQueue::run_first() {
  if (queue_.empty()) return false;
  // The callable is moved out while it runs: it may grow the queue (the front stays where it is)
  // or clear it. A failing Action gets its callable back and stays first.
  std::function<void()> run = std::move(queue_.front().run);
  const std::uint64_t clears_before = clears_;
  try {
    run();
  } catch (...) {
    if (clears_ == clears_before) queue_.front().run = std::move(run);
    throw;
  }
  if (clears_ == clears_before) queue_.pop_front();
  return true;
}

}  // namespace vantorel
