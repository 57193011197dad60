#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace vantorel {

// A pending step of an object or of the scene: a closure over its owner, run once.
struct Action {
  std::string name;  // what the step does, for traces
  std::function<void()> run;
};

// First in, first out. An Action runs while it is still queued and is removed only after it has
// returned, so Actions it queues go behind it and a failing Action stays at the front. An Action
// may empty its own queue (its owner's restore()); it is then not removed a second time.
class ActionQueue {
 public:
  void push_back(Action action) { queue_.push_back(std::move(action)); }
  void clear() {
    queue_.clear();
    ++clears_;
  }
  bool empty() const { return queue_.empty(); }
  std::size_t size() const { return queue_.size(); }
  const Action& front() const { return queue_.front(); }

  // Runs the first Action; returns whether one ran.
  bool run_first();

 private:
  std::deque<Action> queue_;
  std::uint64_t clears_ = 0;
};

}  // namespace vantorel
