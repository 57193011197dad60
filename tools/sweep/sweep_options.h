#pragma once
// Command line of vantorel-sweep.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "session/options.h"

namespace vantorel::sweep {

using session::UsageError;

// The most runs at once: each is a server with a physics world and a renderer of its own.
constexpr int kMaxJobs = 256;

struct SlurmOptions {
  std::string partition;          // empty: the cluster's default
  int time_limit_minutes = 60;    // per array task
  std::filesystem::path results;  // shared folder the tasks write into; empty: the output folder
  int tasks = 0;                  // array tasks; 0: one per pair, at most 100
  double wait_hours = 48;         // the longest the sweep waits for the job
};

struct Options {
  std::filesystem::path sweep_file;
  std::optional<std::string> seeds;    // overrides the sweep file's seeds
  std::optional<std::string> variant;  // only this variant
  int jobs = 0;                        // 0: the number of cores
  std::filesystem::path out;           // empty: "<sweep file stem>-results" in the working folder
  bool resume = false;                 // continue the sweep whose results are in `out`
  std::optional<std::filesystem::path> server;
  std::optional<std::filesystem::path> data;  // overrides the sweep file's data folder
  std::optional<SlurmOptions> slurm;
  std::optional<int> task;  // run one Slurm array task's share of the pairs (used by the job)
  bool help = false;
};

// `args` without the program name. Throws UsageError naming the bad option or value.
Options parse_options(const std::vector<std::string>& args);
std::string usage_text();

}  // namespace vantorel::sweep
