/*
 * Runs the pairs of a plan on a pool of threads and turns the records into the result files.
 * run_local checks the folder, reads the earlier runs when resuming, passes the missing pairs to
 * run_pairs and has write_results put everything in order. While runs are going, runs.jsonl grows
 * line by line in the order they finish; at the end it is replaced by a sorted version. A stop
 * still leads to a summary of what was finished, whereas an error leaves run_pairs as an exception
 * and the lines already appended stay for a later resume.
 */
#include "sweep/local_sweep.h"

#include <algorithm>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include "host/atomic_file.h"
#include "sweep/run_lines.h"
#include "value/json.h"

namespace vantorel::sweep {
namespace {

namespace fs = std::filesystem;

// The plan's variants, then those of other runs in the order they first come.
std::vector<std::string> variants_of(const Plan& plan, const std::vector<RunRecord>& runs) {
  std::vector<std::string> names = plan.variant_names();
  for (const RunRecord& run : runs) {
    if (std::find(names.begin(), names.end(), run.variant) == names.end()) names.push_back(run.variant);
  }
  return names;
}

}  // namespace

std::vector<RunRecord> run_pairs(const Plan& plan, const std::vector<std::size_t>& indices, int jobs,
                                 const fs::path& lines_file, Progress* progress, const std::atomic<bool>& stop) {
  RunLines lines(lines_file);
  std::vector<RunRecord> runs;
  std::mutex mutex;  // guards started, next, runs, lines, progress and error
  std::condition_variable start;
  bool started = false;  // the workers wait for it, so that none runs when not all could start
  std::size_t next = 0;
  std::string error;
  const auto work = [&] {
    for (;;) {
      std::size_t index;
      {
        std::unique_lock lock(mutex);
        start.wait(lock, [&] { return started; });
        // The first error or a stop keeps each worker from taking another pair; runs under way
        // after an error still finish and are recorded.
        if (stop || next >= indices.size() || !error.empty()) return;
        index = indices[next++];
      }
      // From here the lock is released, as a run takes long and the other workers must be able to
      // take pairs and store results.
      const Pair& pair = plan.pairs().at(index);
      try {
        std::optional<RunRecord> run = run_cell(plan.setup_for(pair), plan.variant_name(pair), pair.seed, stop);
        if (!run) return;
        const std::lock_guard lock(mutex);
        // The file comes first: if the append throws, the run is neither counted nor answered, so
        // memory never claims more than the file was given.
        lines.append(*run);
        if (progress) progress->add(run->success);
        runs.push_back(std::move(*run));
      } catch (const std::exception& e) {
        const std::lock_guard lock(mutex);
        // Only the first error is kept, since it is the one that made the workers stop.
        if (error.empty()) error = "run " + plan.variant_name(pair) + " seed " + std::to_string(pair.seed) + ": " + e.what();
      }
    }
  };
  // No more threads than pairs, and at least one: 3 pairs with 8 jobs give 3 threads. With no
  // pairs a single thread starts and returns at once. The inner max keeps the upper bound from
  // falling below the lower one, which clamp requires.
  const int count = static_cast<int>(std::clamp<std::size_t>(indices.size(), 1, static_cast<std::size_t>(std::max(1, jobs))));
  std::vector<std::thread> workers;
  try {
    for (int i = 0; i < count; ++i) workers.emplace_back(work);
  } catch (const std::exception& e) {
    const std::lock_guard lock(mutex);
    // Setting the error before started is what sends the waiting workers home without a run. They
    // still have to be released and joined, because destroying a joinable thread ends the program.
    error = "cannot start run thread " + std::to_string(workers.size() + 1) + " of " + std::to_string(count) + " (" +
            e.what() + "); ask for fewer --jobs";
  }
  {
    const std::lock_guard lock(mutex);
    started = true;
  }
  start.notify_all();
  for (std::thread& w : workers) w.join();
  if (!error.empty()) throw std::runtime_error(error);
  return runs;
}

std::vector<std::size_t> pending_pairs(const Plan& plan, const std::vector<std::size_t>& indices,
                                       const std::vector<RunRecord>& done) {
  const std::set<RunKey> keys = run_keys(done);
  std::vector<std::size_t> pending;
  for (std::size_t i : indices) {
    const Pair& pair = plan.pairs().at(i);
    // Compared by variant name and seed rather than by index, so earlier runs are still recognised
    // when the plan now numbers its pairs differently.
    if (!keys.contains({plan.variant_name(pair), pair.seed})) pending.push_back(i);
  }
  return pending;
}

void check_output(const fs::path& folder, bool resume) {
  if (resume) return;
  for (const char* name : {"runs.jsonl", "summary.json", "failures", "tasks"}) {
    if (fs::exists(folder / name)) {
      throw std::invalid_argument("the output folder '" + folder.string() + "' holds the results of a sweep (" + name +
                                  "): add --resume to continue that sweep, or choose another --out");
    }
  }
}

Value write_results(const Plan& plan, std::vector<RunRecord> runs) {
  std::stable_sort(runs.begin(), runs.end(), [&](const RunRecord& a, const RunRecord& b) {
    // index_of answers the number of pairs for a run outside the plan. With 6 pairs such runs all
    // get 6 and sort last, and the stable sort keeps them in the order they came.
    return plan.index_of(a.variant, a.seed) < plan.index_of(b.variant, b.seed);
  });
  std::string lines;
  for (const RunRecord& run : runs) lines += to_json_line(run) + "\n";
  fs::create_directories(plan.out());
  host::replace_file((plan.out() / "runs.jsonl").string(), lines);
  const Value summary = summarise(runs, variants_of(plan, runs));
  host::replace_file((plan.out() / "summary.json").string(), to_json(summary, JsonStyle::File) + "\n");
  return summary;
}

Value run_local(const Plan& plan, int jobs, bool resume, Progress& progress, const std::atomic<bool>& stop) {
  // Must come before run_pairs, which writes to runs.jsonl in this same folder.
  check_output(plan.out(), resume);
  const fs::path lines = plan.out() / "runs.jsonl";
  std::vector<RunRecord> runs = resume ? continue_runs(lines) : std::vector<RunRecord>{};
  std::vector<std::size_t> all(plan.pairs().size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  const std::vector<std::size_t> pending = pending_pairs(plan, all, runs);
  if (resume) {
    std::cerr << "Continuing the sweep in " << plan.out().string() << ": " << all.size() - pending.size() << " of "
              << all.size() << " runs done, " << pending.size() << " to run\n";
    progress.resume_from(all.size() - pending.size(),
                         static_cast<std::size_t>(std::count_if(runs.begin(), runs.end(), [](const RunRecord& r) { return r.success; })));
  }
  // The RunLines object lives inside run_pairs and is gone when it returns, so nothing here still
  // appends to the file that write_results replaces.
  for (RunRecord& run : run_pairs(plan, pending, jobs, lines, &progress, stop)) runs.push_back(std::move(run));
  progress.finish();
  return write_results(plan, std::move(runs));
}

}  // namespace vantorel::sweep
