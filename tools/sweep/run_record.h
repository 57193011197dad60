#pragma once
// What one run of a sweep found, as one line of runs.jsonl, and the summary of many runs.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "session/cell_score.h"
#include "value/value.h"

namespace vantorel::sweep {

using session::WorkpieceEnd;

struct RunRecord {
  std::string variant;
  int seed = 0;
  std::string outcome;  // "finished", "stopped", "time limit" or "server failed"
  std::optional<double> cycle_time;  // simulated seconds to the end of the workflow or the limit
  std::vector<WorkpieceEnd> workpieces;
  bool success = false;  // finished with every workpiece (at least one) in the goal
  std::map<std::string, int> signals;  // "sig" lines per function
  Value node;                          // the workflow node called last (where a run hung), or None
  std::string error;                   // why a server failed; empty otherwise

  // The kind of failure a summary counts: the outcome, or "outside the goal" for a finished run
  // that left a workpiece elsewhere; empty for a success.
  std::string failure() const;
};

Value to_value(const RunRecord& run);
RunRecord run_from_value(const Value& line);
// One JSON line without its line feed.
std::string to_json_line(const RunRecord& run);

// The 95% Wilson score interval of a success rate.
std::pair<double, double> wilson_interval(int successes, int runs);
// The q-quantile (0..1) of sorted values, interpolated linearly between neighbours.
double quantile(const std::vector<double>& sorted, double q);

// One entry per variant, in the order of `variants`: runs, successes, success_rate,
// success_interval, cycle_time_median, cycle_time_p90 (of the successful runs; None without
// any) and failures (kind -> count).
Value summarise(const std::vector<RunRecord>& runs, const std::vector<std::string>& variants);
// The summary as a table for the terminal.
std::string summary_table(const Value& summary);

}  // namespace vantorel::sweep
