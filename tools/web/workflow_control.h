#pragma once
// A page's control of the workflow: start (a second start restores the cell first), stop, pause
// and resume; and the guard that keeps the editor off the objects of a running workflow. What the
// run is doing comes from the server, through the runner state.
#include <functional>
#include <string>

#include "web/runner_state.h"
#include "web/server_channel.h"

namespace vantorel::web {

class WorkflowControl {
 public:
  // `acted` is called after every action.
  WorkflowControl(ServerChannel& channel, RunnerState& runner, std::function<void()> acted)
      : channel_(channel), runner_(runner), acted_(std::move(acted)) {}

  // "start", "stop", "pause" or "resume".
  void act(const std::string& action);
  bool paused() const { return paused_; }
  // Throws std::invalid_argument when a node of the running workflow names the object.
  void guard(const std::string& object) const;

 private:
  void start();

  ServerChannel& channel_;
  RunnerState& runner_;
  std::function<void()> acted_;
  bool paused_ = false;
};

}  // namespace vantorel::web
