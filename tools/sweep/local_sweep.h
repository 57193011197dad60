#pragma once
// Runs pairs of a plan on this machine, `jobs` at once, each finished run appended at once to a
// JSON-lines file, so that an interrupted sweep keeps what it finished.
#include <atomic>
#include <filesystem>
#include <vector>

#include "sweep/plan.h"
#include "sweep/progress.h"
#include "sweep/run_record.h"

namespace vantorel::sweep {

// Runs the pairs with these indices; stops taking new ones, and drops the ones under way, once
// `stop` is set. Answers the finished runs in the order they finished. `progress` may be null.
std::vector<RunRecord> run_pairs(const Plan& plan, const std::vector<std::size_t>& indices, int jobs,
                                 const std::filesystem::path& lines_file, Progress* progress,
                                 const std::atomic<bool>& stop);

// Reads the runs of a JSON-lines file; a last line cut short (a task killed while writing) is
// skipped. Throws naming the file and line for any other bad line.
std::vector<RunRecord> read_runs(const std::filesystem::path& lines_file);

// Writes runs.jsonl (in pair order) and summary.json into the plan's output folder, answers
// the summary.
Value write_results(const Plan& plan, std::vector<RunRecord> runs);

}  // namespace vantorel::sweep
