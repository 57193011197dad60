/*
 * Turns the command line of vantorel-sweep into an Options value and builds the help text. Both
 * work from one option table, so what is accepted and what is shown stay in step. The table parses
 * the options one by one; parse_options then copies the values over and applies the rules that
 * span several options, such as the Slurm ones. A broken rule ends in a UsageError, while a
 * request for help returns before most of them are checked.
 */
#include "sweep/sweep_options.h"

#include "session/sweep_file.h"

namespace vantorel::sweep {
namespace {

const session::OptionTable& sweep_table() {
  using session::Option;
  // Built on the first call and kept, so parsing and the help text share one table. Options marked
  // with in("slurm") form a group that usage_text prints under its own heading.
  static const session::OptionTable table(
      {Option::flag("--help").alias("-h"),
       Option::text("--seeds", "LIST").help("seeds to run, e.g. 1-100 or 1-5,9 (default: the sweep file's)"),
       Option::text("--variant", "NAME").help("run only this variant"),
       Option::whole("--jobs", "N", 1, kMaxJobs)
           .help("runs at once, at most " + std::to_string(kMaxJobs) + " (default: the number of cores)"),
       Option::text("--out", "DIR")
           .help("output folder (default: <sweep file name>-results); one that holds\n"
                 "results is refused unless --resume is given"),
       Option::flag("--resume")
           .help("continue the sweep in --out: run only the pairs it has no result for,\n"
                 "then summarise all its runs"),
       Option::text("--server", "PATH").help("the vantorel server binary (default: the one built with this tool)"),
       Option::text("--data", "DIR").help("the data folder (default: the sweep file's \"data\")"),
       Option::flag("--slurm")
           .in("slurm")
           .help("submit the runs as a job array (sbatch --array), wait, resubmit failed\n"
                 "tasks once and merge the results"),
       Option::text("--partition", "NAME").in("slurm").help("the partition (default: the cluster's default)"),
       Option::whole("--time-limit", "MIN", 1).in("slurm").fallback("60").help("time limit of each array task in minutes (default 60)"),
       Option::text("--results", "DIR").in("slurm").help("shared folder the tasks write into (default: the output folder)"),
       Option::whole("--tasks", "N", 1).in("slurm").help("array tasks (default: one per pair, at most 100)"),
       Option::number("--wait-hours", "H", 0).in("slurm").fallback("48").help("the longest to wait for the job (default 48)"),
       Option::whole("--task", "N", 0)},
      {.verb = "takes", .whole = "a whole number", .size = "WxH", .joiner = "not", .unknown = "unknown option", .unknown_hint = ""},
      {.option_prefix = "-", .positional = true, .joined = false});
  return table;
}

// Options with a fallback in the table, --time-limit and --wait-hours, can be read whether or not
// they were given. The others are tested first, so that a missing one leaves the SlurmOptions
// default, whose empty or zero value has a meaning of its own.
SlurmOptions slurm_options(const session::Arguments& a) {
  SlurmOptions slurm;
  if (a.has("--partition")) slurm.partition = a.text("--partition");
  slurm.time_limit_minutes = int(a.whole("--time-limit"));
  if (a.has("--results")) slurm.results = a.text("--results");
  if (a.has("--tasks")) slurm.tasks = int(a.whole("--tasks"));
  slurm.wait_hours = a.number("--wait-hours");
  return slurm;
}

}  // namespace

Options parse_options(const std::vector<std::string>& args) {
  const session::Arguments a = sweep_table().parse(args);
  Options o;
  o.help = a.flag("--help");
  const std::vector<std::string>& files = a.positional();
  if (files.size() > 1) throw UsageError("one sweep file only: '" + files[1] + "' is a second");
  // Help returns before the check for a missing sweep file, so --help works alone.
  if (o.help) return o;
  if (files.empty()) throw UsageError("no sweep file given");
  o.sweep_file = files[0];
  if (a.has("--seeds")) o.seeds = a.text("--seeds");
  if (a.has("--variant")) o.variant = a.text("--variant");
  if (a.has("--jobs")) o.jobs = int(a.whole("--jobs"));
  if (a.has("--out")) o.out = a.text("--out");
  o.resume = a.flag("--resume");
  if (a.has("--server")) o.server = a.text("--server");
  if (a.has("--data")) o.data = a.text("--data");
  if (a.has("--task")) o.task = int(a.whole("--task"));
  // has() must answer false for an option that holds only its fallback, or a plain local sweep
  // would be refused below.
  const bool slurm_option = a.has("--partition") || a.has("--time-limit") || a.has("--results") || a.has("--tasks") ||
                            a.has("--wait-hours");
  if (slurm_option && !a.flag("--slurm") && !o.task) {
    throw UsageError("--partition, --time-limit, --results and --tasks go with --slurm");
  }
  // o.task is tested for being present, not for its value, so --task 0 counts as given and also
  // fills o.slurm, which the two checks below dereference.
  if (a.flag("--slurm") || o.task) o.slurm = slurm_options(a);
  if (o.task && o.slurm->tasks == 0) throw UsageError("--task needs --tasks");
  // Task numbers start at 0: with --tasks 4, --task 3 is the last one accepted and --task 4
  // throws.
  if (o.task && *o.task >= o.slurm->tasks) throw UsageError("--task must be below --tasks");
  return o;
}

std::string usage_text() {
  return R"(usage: vantorel-sweep SWEEP_FILE [options]

Runs every (variant, seed) pair of a sweep file, each in a server of its own, seeded and stepped,
and writes OUT/runs.jsonl (one line per run), OUT/summary.json (per variant) and, for each failed
run, its frames and a contact sheet under OUT/failures/.

)" + sweep_table().rows("", 22) +
         "\nOn a Slurm cluster:\n" + sweep_table().rows("slurm", 22) + R"(
A sweep plans at most )" + std::to_string(session::kMaxRuns) + R"( runs (seeds times variants).
Ctrl-C (or SIGTERM, SIGHUP) stops the sweep: finished runs are kept and summarised, runs under
way are dropped; --resume continues it.
)";
}

}  // namespace vantorel::sweep
