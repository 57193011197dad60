#pragma once
// A workflow run in lockstep: the scene paused and seeded, the workflow started, then the world
// stepped a fixed number of physics steps per call until the run ends, a limit of simulated time
// is reached or the caller stops it. The same scene, seed and build repeat such a run exactly.
// Where the runner stands is read from the server, through workflow.get_state(), never guessed
// from its log lines.
#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>

#include "client/client.h"

namespace vantorel::session {

// A flag that asks a run to stop: set by a signal handler, or by another thread.
class StopFlag {
 public:
  StopFlag(const volatile std::sig_atomic_t& flag) : signal_flag_(&flag) {}
  StopFlag(const std::atomic<bool>& flag) : thread_flag_(&flag) {}
  bool raised() const { return signal_flag_ ? *signal_flag_ != 0 : thread_flag_->load(); }

 private:
  const volatile std::sig_atomic_t* signal_flag_ = nullptr;
  const std::atomic<bool>* thread_flag_ = nullptr;
};

// Where the runner stands: "off", "running", "finished" or "stopped", and the node it called last
// (None before the first).
struct RunState {
  std::string state;
  Value node;
};
// Reads a workflow.get_state() reply; throws std::runtime_error naming a reply of another shape.
RunState run_state_of(const Value& reply);
RunState read_run_state(client::Client& client);

struct SteppedRunOptions {
  std::uint64_t seed = 1;
  int steps_per_call = 180;    // one simulated second at the default time step
  double limit_seconds = 600;  // simulated seconds after the start
};

// What a caller does between the calls of the run; either may be empty.
struct SteppedRunHooks {
  // Called with the scene paused, before it is seeded and the workflow started (a caller sets its
  // view here, or waits for a server still loading its scene).
  std::function<void()> prepare;
  // Called once the workflow has started, before the first step.
  std::function<void()> started;
};

struct SteppedRunProgress {
  std::string state;  // "running", "finished", "stopped" (the runner's), or "time limit"/"interrupted"
  Value node;         // the node last called, or none
  double seconds = 0; // simulated seconds since the start
};

// Runs the workflow as above, calling `progress` after every step call (the last time with the
// state the run ended in). Ends the run's stepping early, as "interrupted", once `stop` is
// raised. Leaves the scene paused.
SteppedRunProgress stepped_run(client::Client& client, const SteppedRunOptions& options,
                               const std::function<void(const SteppedRunProgress&)>& progress, StopFlag stop,
                               const SteppedRunHooks& hooks = {});

}  // namespace vantorel::session
