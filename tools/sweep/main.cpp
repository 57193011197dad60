// vantorel-sweep: how often a cell does its whole job, and how long a cycle takes, over many
// seeded runs, on this machine or on a Slurm cluster.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>

#include "session/child_process.h"
#include "session/run_tool.h"
#include "sweep/local_sweep.h"
#include "sweep/plan.h"
#include "sweep/run_lines.h"
#include "sweep/slurm_sweep.h"
#include "sweep/sweep_options.h"

namespace {

std::atomic<bool> stop_requested{false};  // set by SIGINT, SIGTERM and SIGHUP
// Zero means that none has come yet; request_stop relies on that to recognise the first.
std::atomic<int> stop_signal{0};          // the first of them that came

// Runs as a signal handler, so it only touches atomics and leaves the work to code that polls the
// flag. The exchange succeeds only while stop_signal is 0: a SIGTERM after a SIGINT leaves 2 in
// place. The signal is stored before the flag, so whoever sees the flag set also finds its number.
void request_stop(int signal_number) {
  int none = 0;
  stop_signal.compare_exchange_strong(none, signal_number);
  stop_requested = true;
}

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
  // Writing to a connection or pipe whose other end has closed then fails with an error instead of
  // ending the whole sweep.
  signal(SIGPIPE, SIG_IGN);
}

// The exit status: 128 + the stop signal, as a shell reports a command that a signal ended.
int exit_status() { return stop_requested ? 128 + stop_signal : 0; }

// Where the failed runs' frames are: the shared results folder of a Slurm sweep, else the output.
std::filesystem::path failures_folder(const vantorel::sweep::Plan& plan, const vantorel::sweep::Options& options) {
  if (options.slurm && !options.slurm->results.empty()) return std::filesystem::absolute(options.slurm->results) / "failures";
  return plan.out() / "failures";
}

std::vector<vantorel::sweep::RunRecord> failures_of(const vantorel::sweep::Plan& plan) {
  std::vector<vantorel::sweep::RunRecord> failed;
  // Reads the file again instead of taking records from the sweep, so it needs the results written
  // first.
  for (auto& run : vantorel::sweep::read_runs(plan.out() / "runs.jsonl")) {
    if (!run.success) failed.push_back(std::move(run));
  }
  return failed;
}

void report(const vantorel::sweep::Plan& plan, const std::filesystem::path& failures, const vantorel::Value& summary) {
  using namespace vantorel::sweep;
  std::cout << summary_table(summary);
  const auto failed = failures_of(plan);
  constexpr std::size_t shown = 10;
  if (!failed.empty()) {
    std::cout << "\nFailed runs (frames and contact sheet in " << failures.string()
              << "/<variant>-seed<seed>/); to repeat one exactly:\n";
  }
  // Lists ten at most: of 13 failed runs, ten get a command and the last line says 3 more.
  for (std::size_t i = 0; i < std::min(failed.size(), shown); ++i) {
    std::cout << "  " << failed[i].variant << " seed " << failed[i].seed << " (" << failed[i].failure() << "): "
              << vantorel::session::shell_line(plan.reproduce(failed[i].variant, failed[i].seed)) << "\n";
  }
  if (failed.size() > shown) std::cout << "  ... and " << failed.size() - shown << " more\n";
  std::cout << "\nResults: " << (plan.out() / "runs.jsonl").string() << ", " << (plan.out() / "summary.json").string()
            << "\n";
}

int run(const vantorel::sweep::Options& options) {
  using namespace vantorel::sweep;
  const Plan plan(options);
  // A task does its share of the plan and returns before the progress display and the report.
  // options.slurm is read here without a check, so it has to be set whenever options.task is.
  if (options.task) {
    run_task(plan, *options.task, options.slurm->tasks, stop_requested);
    return exit_status();
  }
  Progress progress(plan.pairs().size(), stderr);
  vantorel::Value summary;
  if (options.slurm) {
    summary = run_slurm(plan, *options.slurm, options.resume, progress, stop_requested);
  } else {
    // hardware_concurrency may answer 0 when it does not know; the clamp turns that into one job.
    // A jobs option of 0 counts as not given and selects this number.
    const int cores = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, unsigned(kMaxJobs)));
    summary = run_local(plan, options.jobs ? options.jobs : cores, options.resume, progress, stop_requested);
  }
  if (stop_requested) std::cerr << "Interrupted: the finished runs are kept and summarised; --resume continues the sweep.\n";
  report(plan, failures_folder(plan, options), summary);
  // After a stop the report is still printed, and the status tells of the signal: SIGINT (2) gives
  // 130.
  return exit_status();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantorel;
  // Installed before the options are parsed, so that a stop during the set-up is already recorded.
  catch_stop_signals();
  const session::Tool tool{"vantorel-sweep", sweep::usage_text()};
  return session::run_tool<sweep::Options>(tool, argc, argv, sweep::parse_options, [](const sweep::Options& options) {
    try {
      return run(options);
    } catch (const session::SweepFileError& e) {
      // Translated here, inside the callback, so that run_tool receives a ToolError with a message
      // that points at the sweep file.
      throw session::ToolError(2, std::string("bad sweep file: ") + e.what());
    }
  });
}
