#include "scene/action.h"

namespace vantorel {

bool ActionQueue::run_first() {
  if (queue_.empty()) return false;
  // A copy of the callable: the Action may grow or clear the queue while it runs.
  const auto run = queue_.front().run;
  const std::uint64_t clears_before = clears_;
  run();
  if (clears_ == clears_before) queue_.pop_front();
  return true;
}

}  // namespace vantorel
