#pragma once
// runs.jsonl and the task files of a Slurm sweep: one JSON line per finished run. A run counts
// once its line feed is written, so a file cut short while a line was being written (a sweep or
// a task killed) loses only that run, which a continued sweep runs again.
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "net/unique_fd.h"
#include "sweep/run_record.h"

namespace vantorel::sweep {

// The runs of the file's complete lines; none when there is no file. Throws naming the file and
// the line for a complete line that is not a run.
std::vector<RunRecord> read_runs(const std::filesystem::path& lines_file);

// The same, after cutting off an incomplete last line, so that new lines can follow.
std::vector<RunRecord> continue_runs(const std::filesystem::path& lines_file);

// Appends runs to a file (made when missing), each line with one write. Never truncates.
class RunLines {
 public:
  explicit RunLines(const std::filesystem::path& file);
  void append(const RunRecord& run);

 private:
  std::filesystem::path file_;
  net::UniqueFd fd_;
};

// A run's variant and seed.
using RunKey = std::pair<std::string, int>;
std::set<RunKey> run_keys(const std::vector<RunRecord>& runs);

}  // namespace vantorel::sweep
