#include "vantorel/action.h"

namespace vantorel {

bool run_first_action(ActionQueue& queue) {
  if (queue.empty()) return false;
  // The callable is moved out: the Action may grow the queue while it runs.
  auto run = queue.front().run;
  run();
  queue.pop_front();
  return true;
}

}  // namespace vantorel
