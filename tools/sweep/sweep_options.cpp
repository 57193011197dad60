#include "sweep/sweep_options.h"

#include <charconv>
#include <limits>

#include "sweep/sweep_file.h"

namespace vantorel::sweep {
namespace {

int whole_number(const std::string& option, const std::string& text, int lowest,
                 int highest = std::numeric_limits<int>::max()) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < lowest || value > highest) {
    const std::string range = highest == std::numeric_limits<int>::max()
                                  ? "of at least " + std::to_string(lowest)
                                  : "from " + std::to_string(lowest) + " to " + std::to_string(highest);
    throw UsageError(option + " takes a whole number " + range + ", not '" + text + "'");
  }
  return value;
}

double positive_number(const std::string& option, const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !(value > 0)) {
    throw UsageError(option + " takes a number greater than 0, not '" + text + "'");
  }
  return value;
}

}  // namespace

Options parse_options(const std::vector<std::string>& args) {
  Options o;
  SlurmOptions slurm;
  bool slurm_option = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
      return args[++i];
    };
    if (arg == "-h" || arg == "--help") {
      o.help = true;
    } else if (arg == "--seeds") {
      o.seeds = value();
    } else if (arg == "--variant") {
      o.variant = value();
    } else if (arg == "--jobs") {
      o.jobs = whole_number(arg, value(), 1, kMaxJobs);
    } else if (arg == "--out") {
      o.out = value();
    } else if (arg == "--resume") {
      o.resume = true;
    } else if (arg == "--server") {
      o.server = value();
    } else if (arg == "--data") {
      o.data = value();
    } else if (arg == "--slurm") {
      o.slurm = SlurmOptions{};
    } else if (arg == "--partition") {
      slurm.partition = value();
      slurm_option = true;
    } else if (arg == "--time-limit") {
      slurm.time_limit_minutes = whole_number(arg, value(), 1);
      slurm_option = true;
    } else if (arg == "--results") {
      slurm.results = value();
      slurm_option = true;
    } else if (arg == "--tasks") {
      slurm.tasks = whole_number(arg, value(), 1);
      slurm_option = true;
    } else if (arg == "--wait-hours") {
      slurm.wait_hours = positive_number(arg, value());
      slurm_option = true;
    } else if (arg == "--task") {
      o.task = whole_number(arg, value(), 0);
    } else if (!arg.empty() && arg[0] == '-') {
      throw UsageError("unknown option '" + arg + "'");
    } else if (o.sweep_file.empty()) {
      o.sweep_file = arg;
    } else {
      throw UsageError("one sweep file only: '" + arg + "' is a second");
    }
  }
  if (o.help) return o;
  if (o.sweep_file.empty()) throw UsageError("no sweep file given");
  if (slurm_option && !o.slurm && !o.task) throw UsageError("--partition, --time-limit, --results and --tasks go with --slurm");
  if (o.slurm || o.task) o.slurm = slurm;
  if (o.task && o.slurm->tasks == 0) throw UsageError("--task needs --tasks");
  if (o.task && *o.task >= o.slurm->tasks) throw UsageError("--task must be below --tasks");
  return o;
}

std::string usage_text() {
  return R"(usage: vantorel-sweep SWEEP_FILE [options]

Runs every (variant, seed) pair of a sweep file, each in a server of its own, seeded and stepped,
and writes OUT/runs.jsonl (one line per run), OUT/summary.json (per variant) and, for each failed
run, its frames and a contact sheet under OUT/failures/.

  --seeds LIST        seeds to run, e.g. 1-100 or 1-5,9 (default: the sweep file's)
  --variant NAME      run only this variant
  --jobs N            runs at once, at most )" + std::to_string(kMaxJobs) + R"( (default: the number of cores)
  --out DIR           output folder (default: <sweep file name>-results); one that holds
                      results is refused unless --resume is given
  --resume            continue the sweep in --out: run only the pairs it has no result for,
                      then summarise all its runs
  --server PATH       the vantorel server binary (default: the one built with this tool)
  --data DIR          the data folder (default: the sweep file's "data")

On a Slurm cluster:
  --slurm             submit the runs as a job array (sbatch --array), wait, resubmit failed
                      tasks once and merge the results
  --partition NAME    the partition (default: the cluster's default)
  --time-limit MIN    time limit of each array task in minutes (default 60)
  --results DIR       shared folder the tasks write into (default: the output folder)
  --tasks N           array tasks (default: one per pair, at most 100)
  --wait-hours H      the longest to wait for the job (default 48)

A sweep plans at most )" + std::to_string(kMaxRuns) + R"( runs (seeds times variants).
Ctrl-C (or SIGTERM, SIGHUP) stops the sweep: finished runs are kept and summarised, runs under
way are dropped; --resume continues it.
)";
}

}  // namespace vantorel::sweep
