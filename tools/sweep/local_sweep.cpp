#include "sweep/local_sweep.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

#include "value/json.h"

namespace vantorel::sweep {
namespace {

namespace fs = std::filesystem;

void write_atomically(const fs::path& file, const std::string& text) {
  const fs::path part = file.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) throw std::runtime_error("cannot write '" + part.string() + "'");
  }
  fs::rename(part, file);
}

}  // namespace

std::vector<RunRecord> run_pairs(const Plan& plan, const std::vector<std::size_t>& indices, int jobs,
                                 const fs::path& lines_file, Progress* progress, const std::atomic<bool>& stop) {
  fs::create_directories(lines_file.parent_path());
  std::ofstream lines(lines_file, std::ios::binary | std::ios::trunc);
  if (!lines) throw std::runtime_error("cannot write '" + lines_file.string() + "'");
  std::vector<RunRecord> runs;
  std::mutex mutex;  // guards next, runs, lines, progress and error
  std::size_t next = 0;
  std::string error;
  const auto work = [&] {
    for (;;) {
      std::size_t index;
      {
        const std::lock_guard lock(mutex);
        if (stop || next >= indices.size() || !error.empty()) return;
        index = indices[next++];
      }
      const Pair& pair = plan.pairs().at(index);
      try {
        std::optional<RunRecord> run = run_cell(plan.setup_for(pair), plan.variant_name(pair), pair.seed, stop);
        if (!run) return;
        const std::lock_guard lock(mutex);
        lines << to_json_line(*run) << '\n' << std::flush;
        if (progress) progress->add(run->success);
        runs.push_back(std::move(*run));
      } catch (const std::exception& e) {
        const std::lock_guard lock(mutex);
        error = "run " + plan.variant_name(pair) + " seed " + std::to_string(pair.seed) + ": " + e.what();
      }
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < std::max(1, jobs); ++i) workers.emplace_back(work);
  for (std::thread& w : workers) w.join();
  if (!lines) throw std::runtime_error("cannot write '" + lines_file.string() + "'");
  if (!error.empty()) throw std::runtime_error(error);
  return runs;
}

std::vector<RunRecord> read_runs(const fs::path& lines_file) {
  std::vector<RunRecord> runs;
  std::ifstream in(lines_file, std::ios::binary);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty()) continue;
    try {
      runs.push_back(run_from_value(parse_json(line)));
    } catch (const std::exception& e) {
      if (in.eof()) continue;  // the last line, cut short
      throw std::runtime_error(lines_file.string() + " line " + std::to_string(number) + ": " + e.what());
    }
  }
  return runs;
}

Value write_results(const Plan& plan, std::vector<RunRecord> runs) {
  std::stable_sort(runs.begin(), runs.end(), [&](const RunRecord& a, const RunRecord& b) {
    return plan.index_of(a.variant, a.seed) < plan.index_of(b.variant, b.seed);
  });
  std::string lines;
  for (const RunRecord& run : runs) lines += to_json_line(run) + "\n";
  fs::create_directories(plan.out());
  write_atomically(plan.out() / "runs.jsonl", lines);
  const Value summary = summarise(runs, plan.variant_names());
  write_atomically(plan.out() / "summary.json", to_json(summary, JsonStyle::File) + "\n");
  return summary;
}

}  // namespace vantorel::sweep
