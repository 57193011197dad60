#pragma once
// A workflow run in lockstep: the scene paused and seeded, the workflow started, then the world
// stepped a fixed number of physics steps per call until the run ends or a limit of simulated
// time is reached. The same scene, seed and build repeat such a run exactly.
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>

#include "client/client.h"

namespace vantorel::client {

struct SteppedRunOptions {
  std::uint64_t seed = 1;
  int steps_per_call = 180;    // one simulated second at the default time step
  double limit_seconds = 600;  // simulated seconds after the start
};

struct SteppedRunProgress {
  std::string state;  // "running", "finished", "stopped" (the runner's), or "time limit"/"interrupted"
  Value node;         // the node last called, or none
  double seconds = 0; // simulated seconds since the start
};

// Runs the workflow as above, calling `progress` after every step call. Ends the run's stepping
// early when `stop` is set. Leaves the scene paused.
SteppedRunProgress stepped_run(Client& client, const SteppedRunOptions& options,
                               const std::function<void(const SteppedRunProgress&)>& progress,
                               const volatile std::sig_atomic_t& stop);

}  // namespace vantorel::client
