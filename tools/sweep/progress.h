#pragma once
// The sweep's progress on the terminal: a bar with the runs done, the successes so far and the
// time left, redrawn in place on a terminal and written as a line per run elsewhere.
#include <chrono>
#include <cstdio>
#include <string>

namespace vantorel::sweep {

class Progress {
 public:
  Progress(std::size_t total, std::FILE* stream);
  // Counts a finished run (and redraws).
  void add(bool success);
  // Sets the counts outright (a Slurm sweep counts the results files).
  void set(std::size_t done, std::size_t successes);
  // Starts from runs that an earlier sweep finished; the time left is reckoned from the others.
  void resume_from(std::size_t done, std::size_t successes);
  // Ends the bar's line.
  void finish();
  std::string text() const;

 private:
  void draw();

  std::size_t total_, done_ = 0, successes_ = 0, done_before_ = 0;
  std::FILE* stream_;
  bool terminal_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace vantorel::sweep
