/*
 * Runs a sweep as a Slurm array job in two roles that meet in the files under tasks/ in the
 * results folder. The submitting side, run_slurm(), deals earlier runs into task files, submits
 * the batch script, polls until the job has left the queue, resubmits unfinished tasks once and
 * merges the task files. Each array task, run_task(), works through its share with a lines file of
 * its own and writes a .done marker last. Both sides must use the same number of tasks, since a
 * pair's index modulo that number decides which task owns it.
 */
#include "sweep/slurm_sweep.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "session/child_process.h"
#include "sweep/local_sweep.h"
#include "sweep/run_lines.h"

namespace vantorel::sweep {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr Millis kCommandTimeout{60'000};

fs::path task_lines(const fs::path& results, int task) {
  return results / "tasks" / ("task-" + std::to_string(task) + ".jsonl");
}
fs::path task_done(const fs::path& results, int task) {
  return results / "tasks" / ("task-" + std::to_string(task) + ".done");
}

std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

session::CommandResult slurm(const std::vector<std::string>& argv) { return session::run_command(argv, kCommandTimeout); }

// Double quotes as sbatch reads them on an #SBATCH line.
std::string sbatch_quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The batch script is read line by line, so a line break inside a value would end its #SBATCH line
// or the command early.
void refuse_control_characters(const std::string& what, const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      throw std::invalid_argument(what + " '" + text + "' holds a control character (such as a line break), which a batch script cannot hold");
    }
  }
}

// Every run of these task files, and of a folder's runs.jsonl, each (variant, seed) once.
std::vector<RunRecord> earlier_runs(const fs::path& out, const fs::path& results) {
  // The runs of runs.jsonl go in first, so where a task file holds the same variant and seed, the
  // record from runs.jsonl is the one kept.
  std::vector<RunRecord> runs = continue_runs(out / "runs.jsonl");
  std::set<RunKey> keys = run_keys(runs);
  if (!fs::is_directory(results / "tasks")) return runs;
  for (const fs::directory_entry& entry : fs::directory_iterator(results / "tasks")) {
    if (entry.path().extension() != ".jsonl") continue;
    for (RunRecord& run : read_runs(entry.path())) {
      if (keys.emplace(run.variant, run.seed).second) runs.push_back(std::move(run));
    }
  }
  return runs;
}

// The array job as the submitting side sees it. Constructing it deletes the old task files, so
// their runs must have been read, and saved elsewhere, before that.
class SlurmJob {
 public:
  // Lays the task files anew, each holding the earlier runs of its task's share.
  SlurmJob(const Plan& plan, const SlurmOptions& options, fs::path results, int tasks, const std::vector<RunRecord>& earlier)
      : options_(options), results_(std::move(results)), tasks_(tasks) {
    fs::create_directories(results_ / "tasks");
    fs::create_directories(results_ / "slurm");
    for (const fs::directory_entry& entry : fs::directory_iterator(results_ / "tasks")) {
      // Removes lines files and markers alike. An old marker would make unfinished() pass over a
      // task that never ran, and an old lines file may belong to a sweep split into another number
      // of tasks.
      if (entry.path().filename().string().rfind("task-", 0) == 0) fs::remove(entry.path());
    }
    std::vector<std::string> shares(static_cast<std::size_t>(tasks_));
    for (const RunRecord& run : earlier) {
      const std::size_t index = plan.index_of(run.variant, run.seed);
      // The same split as task_share(): with 3 tasks, pair 7 goes to task 1, whose share is 1, 4,
      // 7. The task then finds the run in its own file and does not repeat it. A run that is no
      // longer planned has the index pairs().size() and is left out here; run_slurm() adds it back
      // at the end.
      if (index < plan.pairs().size()) shares[index % shares.size()] += to_json_line(run) + "\n";
    }
    for (int t = 0; t < tasks_; ++t) {
      if (shares[t].empty()) continue;
      std::ofstream file(task_lines(results_, t), std::ios::binary);
      file << shares[t];
      // Flushing before the test brings out an error, such as a full disk, that would otherwise
      // pass unnoticed when the file is closed.
      if (!file.flush()) throw std::runtime_error("cannot write '" + task_lines(results_, t).string() + "'");
    }
    script_ = results_ / "slurm" / "sweep.sbatch";
    std::ofstream script(script_);
    script << batch_script(plan.task_command(results_, tasks_), results_, options);
    if (!script) throw std::runtime_error("cannot write the batch script '" + script_.string() + "'");
  }

  // Submits the tasks (all of them when `which` is empty) and answers the job id.
  std::string submit(const std::vector<int>& which) {
    // Array ids are the task numbers themselves, from 0. A resubmission of tasks 2 and 5 asks for
    // "2,5", so each keeps its number and with it its share and its files.
    std::string array = "0-" + std::to_string(tasks_ - 1);
    if (!which.empty()) {
      array.clear();
      for (int t : which) {
        if (!array.empty()) array += ',';  // not "," + a temporary string, for which GCC 12 warns (-Wrestrict)
        array += std::to_string(t);
      }
    }
    const session::CommandResult r = slurm({"sbatch", "--parsable", "--array=" + array, script_.string()});
    // With --parsable, sbatch prints the id alone or followed by a semicolon and the cluster name:
    // "123;main" gives "123".
    const std::string id = trimmed(r.out.substr(0, r.out.find(';')));
    if (r.status != 0 || id.empty()) throw std::runtime_error("sbatch failed (status " + std::to_string(r.status) + "): " + trimmed(r.err));
    return id;
  }

  // Waits until no task of the job is queued or running; false when `stop` cancelled it.
  bool wait(const std::string& job, Progress& progress, const std::atomic<bool>& stop) {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.wait_hours * 3600));
    for (;;) {
      count_progress(progress);
      // The flag is looked at once a round, so a stop can take as long as one squeue call and the
      // pause after it.
      if (stop) {
        slurm({"scancel", job});
        return false;
      }
      const session::CommandResult r = slurm({"squeue", "-h", "-j", job, "-o", "%i"});
      // squeue lists only jobs that are pending or still active by default, so success with no
      // output means that the whole array has ended, however its tasks fared. unfinished() tells
      // which of them got through.
      if (r.status == 0 && trimmed(r.out).empty()) break;
      if (r.status != 0 && r.err.find("Invalid job id") != std::string::npos) break;  // already purged
      if (r.status != 0) throw std::runtime_error("squeue failed (status " + std::to_string(r.status) + "): " + trimmed(r.err));
      if (Clock::now() >= end) {
        slurm({"scancel", job});
        throw std::runtime_error("job " + job + " did not end within " + std::to_string(options_.wait_hours) + " hours; cancelled");
      }
      std::this_thread::sleep_for(Millis(500));
    }
    // Picks up the lines written between the count at the top of the last round and the end of the
    // job.
    count_progress(progress);
    return true;
  }

  // Goes by the missing marker rather than by Slurm's state, so tasks that never started, were
  // killed or ended with an error are all included.
  std::vector<int> unfinished() const {
    std::vector<int> tasks;
    for (int t = 0; t < tasks_; ++t) {
      if (!fs::exists(task_done(results_, t))) tasks.push_back(t);
    }
    return tasks;
  }

  // How the tasks ended, by Slurm's account: task id -> state (empty where it cannot tell).
  static std::map<int, std::string> states(const std::string& job) {
    std::map<int, std::string> states;
    session::CommandResult r = slurm({"sacct", "-n", "-P", "-X", "-j", job, "-o", "JobID,State"});
    if (r.status == 0) {
      std::istringstream lines(r.out);
      std::string line;
      while (std::getline(lines, line)) {
        const auto underscore = line.find('_'), bar = line.find('|');
        if (underscore == std::string::npos || bar == std::string::npos || bar < underscore) continue;
        try {
          // "123_4|COMPLETED" gives states[4] = "COMPLETED", as stoi stops at the bar. Pending
          // tasks can be listed together, as in "123_[5-9]|PENDING"; stoi throws on the bracket
          // and the line is passed over, which leaves those tasks without a state.
          states[std::stoi(line.substr(underscore + 1))] = trimmed(line.substr(bar + 1));
        } catch (const std::exception&) {
        }
      }
      return states;
    }
    r = slurm({"scontrol", "show", "job", "-o", job});  // accounting off: the controller still knows
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      const auto task = line.find("ArrayTaskId="), state = line.find("JobState=");
      if (task == std::string::npos || state == std::string::npos) continue;
      try {
        // 9 and 12 are the lengths of "JobState=" and "ArrayTaskId="; the state ends at the next
        // space.
        const std::string s = line.substr(state + 9);
        states[std::stoi(line.substr(task + 12))] = s.substr(0, s.find(' '));
      } catch (const std::exception&) {
      }
    }
    return states;
  }

  // The runs come task by task, not in pair order. A task that has no file yet adds nothing.
  std::vector<RunRecord> merged() const {
    std::vector<RunRecord> runs;
    for (int t = 0; t < tasks_; ++t) {
      for (RunRecord& run : read_runs(task_lines(results_, t))) runs.push_back(std::move(run));
    }
    return runs;
  }

 private:
  void count_progress(Progress& progress) const {
    std::size_t done = 0, successes = 0;
    for (int t = 0; t < tasks_; ++t) {
      std::ifstream in(task_lines(results_, t));
      std::string line;
      while (std::getline(in, line)) {
        if (in.eof()) break;  // a line still being written
        ++done;
        // The line is searched, not parsed, to keep polling cheap. The text, with its one space,
        // has to match what to_json_line() writes; if it did not, the bar would miss successes
        // while the merged results stayed right.
        successes += line.find("\"success\": true") != std::string::npos ? 1 : 0;
      }
    }
    progress.set(done, successes);
  }

  SlurmOptions options_;
  fs::path results_;
  // Must stay the same across a resubmission, because the shares depend on it.
  int tasks_;
  fs::path script_;
};

// Gives text such as "2 (TIMEOUT), 5", where no state is known for task 5.
std::string task_list(const std::vector<int>& tasks, const std::map<int, std::string>& states) {
  std::string text;
  for (int t : tasks) {
    const auto s = states.find(t);
    text += (text.empty() ? "" : ", ") + std::to_string(t) + (s == states.end() ? "" : " (" + s->second + ")");
  }
  return text;
}

}  // namespace

std::string batch_script(const std::string& task_command, const fs::path& results, const SlurmOptions& options) {
  refuse_control_characters("the results folder", results.string());
  refuse_control_characters("the partition", options.partition);
  refuse_control_characters("the task command", task_command);
  if (results.string().find('\\') != std::string::npos) {
    throw std::invalid_argument("the results folder '" + results.string() +
                                "' holds a backslash, which would make Slurm write every task's output into one file");
  }
  std::string output;
  // Slurm expands % patterns in the output path, so a percent sign of the folder is doubled: "50%"
  // becomes "50%%". The %a added below stays single, because Slurm is to replace it with the task
  // number.
  for (char c : (results / "slurm").string() + "/") output += c == '%' ? std::string("%%") : std::string(1, c);
  std::string script = "#!/bin/sh\n#SBATCH --job-name=vantorel-sweep\n#SBATCH --output=" +
                       sbatch_quoted(output + "task-%a.out") + "\n#SBATCH --cpus-per-task=1\n#SBATCH --time=" +
                       std::to_string(options.time_limit_minutes) + "\n";
  if (!options.partition.empty()) script += "#SBATCH --partition=" + sbatch_quoted(options.partition) + "\n";
  // With exec the tool takes the place of the shell, so its exit status is that of the batch
  // script.
  return script + "exec " + task_command + "\n";
}

// Deals the pairs out in turn: 7 pairs over 3 tasks give 0, 3, 6 and 1, 4 and 2, 5, so shares
// differ by at most one pair. `tasks` must be at least 1, since a step of 0 would never reach the
// end; a task number past the last pair gets an empty share.
std::vector<std::size_t> task_share(std::size_t pairs, int task, int tasks) {
  std::vector<std::size_t> share;
  for (std::size_t i = static_cast<std::size_t>(task); i < pairs; i += static_cast<std::size_t>(tasks)) share.push_back(i);
  return share;
}

void run_task(const Plan& plan, int task, int tasks, const std::atomic<bool>& stop) {
  const fs::path done = task_done(plan.out(), task);
  // Has to go before any work is done: if this attempt dies, a marker left from an earlier one
  // would pass it off as finished.
  fs::remove(done);
  const fs::path lines = task_lines(plan.out(), task);
  const std::vector<RunRecord> finished = continue_runs(lines);
  run_pairs(plan, pending_pairs(plan, task_share(plan.pairs().size(), task, tasks), finished), 1, lines, nullptr, stop);
  // A stop may leave runs of the share undone, so no marker is written then. An exception from
  // run_pairs() skips this line too.
  if (!stop) std::ofstream(done) << "done\n";
}

Value run_slurm(const Plan& plan, const SlurmOptions& options, bool resume, Progress& progress,
                const std::atomic<bool>& stop) {
  const fs::path results = options.results.empty() ? plan.out() : fs::absolute(options.results).lexically_normal();
  check_output(plan.out(), resume);
  check_output(results, resume);
  // A count of 0 means one task per pair, up to 100: 40 pairs get 40 tasks, and 250 pairs get 100
  // tasks of 2 or 3 pairs each.
  const int tasks = options.tasks ? options.tasks : static_cast<int>(std::min<std::size_t>(plan.pairs().size(), 100));
  std::vector<RunRecord> earlier;
  if (resume) {
    earlier = earlier_runs(plan.out(), results);
    write_results(plan, earlier);  // all of them in one file before the task files are laid anew
    std::cerr << "Continuing the sweep in " << plan.out().string() << ": " << earlier.size() << " runs done\n";
  }
  SlurmJob job(plan, options, results, tasks, earlier);
  std::string id = job.submit({});
  std::cerr << "Submitted job " << id << " (" << tasks << " array tasks); results in " << results.string() << "\n";
  bool complete = job.wait(id, progress, stop);
  if (complete && !job.unfinished().empty()) {
    const std::vector<int> failed = job.unfinished();
    // Ends the bar's line first, so that the message does not run into it.
    progress.finish();
    std::cerr << "Tasks that did not finish their share: " << task_list(failed, SlurmJob::states(id))
              << "; resubmitting them once\n";
    id = job.submit(failed);
    complete = job.wait(id, progress, stop);
  }
  progress.finish();
  if (complete && !job.unfinished().empty()) {
    std::cerr << "Tasks that failed twice: " << task_list(job.unfinished(), SlurmJob::states(id))
              << "; see " << (results / "slurm").string() << "/task-<id>.out\n";
  }
  // Also reached after a stop or a second failure, so the runs that did finish still make it into
  // the results.
  std::vector<RunRecord> runs = job.merged();
  for (RunRecord& run : earlier) {
    // Only the runs outside the plan are added. The planned ones were dealt into the task files,
    // so they are in the merged runs already and would be counted twice.
    if (plan.index_of(run.variant, run.seed) == plan.pairs().size()) runs.push_back(std::move(run));
  }
  return write_results(plan, std::move(runs));
}

}  // namespace vantorel::sweep
