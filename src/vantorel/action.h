#pragma once
#include <deque>
#include <functional>
#include <string>

namespace vantorel {

// A pending step of an object or of the scene: a closure over its owner, run once.
struct Action {
  std::string name;  // what the step does, for traces
  std::function<void()> run;
};

using ActionQueue = std::deque<Action>;

// Runs the first Action and removes it only after it has returned, so Actions it queues go
// behind it and a failing Action stays at the front. Returns whether one ran.
bool run_first_action(ActionQueue& queue);

}  // namespace vantorel
