#pragma once
// Runs pairs of a plan on this machine, `jobs` at once, each finished run appended at once to a
// JSON-lines file, so that an interrupted sweep keeps what it finished and can be continued.
#include <atomic>
#include <filesystem>
#include <vector>

#include "sweep/plan.h"
#include "sweep/progress.h"
#include "sweep/run_record.h"

namespace vantorel::sweep {

// Runs the pairs with these indices, appending each finished run to `lines_file` (which is never
// truncated); stops taking new ones, and drops the ones under way, once `stop` is set. Answers
// the finished runs in the order they finished. `progress` may be null. Throws before any run
// starts when the `jobs` threads cannot all be started.
std::vector<RunRecord> run_pairs(const Plan& plan, const std::vector<std::size_t>& indices, int jobs,
                                 const std::filesystem::path& lines_file, Progress* progress,
                                 const std::atomic<bool>& stop);

// Of these pair indices, those that `done` holds no run for.
std::vector<std::size_t> pending_pairs(const Plan& plan, const std::vector<std::size_t>& indices,
                                       const std::vector<RunRecord>& done);

// Refuses a folder that holds a sweep's results (runs.jsonl, summary.json, failures/ or a Slurm
// sweep's tasks/) unless the sweep is to continue it, so that a new sweep never overwrites
// finished runs.
void check_output(const std::filesystem::path& folder, bool resume);

// Writes runs.jsonl (the plan's pairs in pair order, then other runs as they came) and
// summary.json (of all of them) into the plan's output folder, each file whole or not at all;
// answers the summary.
Value write_results(const Plan& plan, std::vector<RunRecord> runs);

// A sweep on this machine into the plan's output folder; with `resume`, of the pairs that its
// runs.jsonl holds no run for. Answers the summary.
Value run_local(const Plan& plan, int jobs, bool resume, Progress& progress, const std::atomic<bool>& stop);

}  // namespace vantorel::sweep
