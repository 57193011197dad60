#pragma once
// What a sweep runs: the (variant, seed) pairs of a sweep file, in variant order then seed order,
// the scenes of the variants, and where servers, results and failures go.
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sweep/cell_run.h"
#include "session/sweep_file.h"
#include "sweep/sweep_options.h"

namespace vantorel::sweep {

struct Pair {
  std::size_t variant = 0;  // index into the sweep file's variants
  int seed = 0;
};

class Plan {
 public:
  // Reads the sweep file, checks that it plans at most kMaxRuns runs and that runs can get data
  // folders of its data folder (before it lists the pairs), and writes each variant's scene into
  // a scratch folder of this process, which goes with the plan.
  explicit Plan(const Options& options);
  ~Plan();
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;

  const session::SweepFile& sweep() const { return sweep_; }
  const std::vector<Pair>& pairs() const { return pairs_; }
  const std::filesystem::path& out() const { return out_; }
  std::vector<std::string> variant_names() const;
  const std::string& variant_name(const Pair& pair) const { return sweep_.variants[pair.variant].name; }
  // The position of a run in pair order, for sorting results; pairs.size() for one not planned.
  std::size_t index_of(const std::string& variant, int seed) const;

  RunSetup setup_for(const Pair& pair) const;
  // The command that repeats one run exactly (same build, same seed, stepped), into a folder of
  // its own beside the output folder: reproduce_out().
  std::vector<std::string> reproduce(const std::string& variant, int seed) const;
  std::filesystem::path reproduce_out(const std::string& variant, int seed) const;
  // This tool's command line for the pairs of one Slurm array task, with the task id as the
  // shell variable $SLURM_ARRAY_TASK_ID (the line is meant for a batch script).
  std::string task_command(const std::filesystem::path& results, int tasks) const;

 private:
  session::SweepFile sweep_;
  std::vector<Pair> pairs_;
  std::map<std::pair<std::string, int>, std::size_t> index_;  // (variant name, seed) -> position in pairs_
  std::filesystem::path out_;
  std::filesystem::path scratch_;
  std::filesystem::path server_;
  std::filesystem::path self_;
  std::string seeds_text_;
  std::vector<std::filesystem::path> scenes_;  // per variant
};

}  // namespace vantorel::sweep
