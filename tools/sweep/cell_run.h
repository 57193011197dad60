#pragma once
// One (variant, seed) run of a cell in a server of its own, seeded and stepped, so that the same
// seed with the same build gives the same run: the scene is paused and seeded before anything
// else, the workflow is started, and the world advances only by scene.step() calls, a few
// physics steps each, until the workflow ends or the limit of simulated time is reached. Then the
// world runs on for the settle time and the workpieces are read.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "sweep/run_record.h"
#include "sweep/server_child.h"
#include "session/sweep_file.h"

namespace vantorel::sweep {

struct RunSetup {
  ServerSetup server;             // .scene is the variant's scene file
  std::filesystem::path scratch;  // the run's server folder goes below it
  std::filesystem::path failures; // a failed run's frames go to <failures>/<variant>-seed<seed>/
  double limit = 0;
  double settle = 0;
  session::Workpieces workpieces;
  session::Goal goal;
  std::string reproduce;  // the command that repeats this run, kept beside a failure's frames
};

// Physics steps per scene.step() call: the resolution of cycle_time (at 180 steps a second).
constexpr int kStepsPerCall = 9;

// Runs `seed` of `variant`. Answers nothing when `stop` was set before the run ended (the run is
// then abandoned, and its server killed). A server that fails gives the outcome "server failed".
std::optional<RunRecord> run_cell(const RunSetup& setup, const std::string& variant, int seed,
                                  const std::atomic<bool>& stop);

// A folder name made of the variant's name and the seed.
std::string run_folder_name(const std::string& variant, int seed);

}  // namespace vantorel::sweep
