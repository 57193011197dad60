/*
 * Turns run records into JSON lines and back, and condenses many records into a summary with one
 * entry per variant. to_value() and run_from_value() mirror each other, so a field added to one
 * belongs in the other, and a continued sweep still has to read the lines of an earlier one.
 * summary_table() works from the value that summarise() builds and looks its keys up by name, so
 * those two have to change together as well.
 */
#include "sweep/run_record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "value/json.h"

namespace vantorel::sweep {

std::string RunRecord::failure() const {
  if (success) return "";
  if (outcome == "finished") return "outside the goal";
  return outcome;
}

Value to_value(const RunRecord& run) {
  Value pieces = Value::list();
  for (const WorkpieceEnd& w : run.workpieces) {
    pieces.as_list().push_back(Record{{"name", w.name}, {"pose", w.pose}, {"in_goal", w.in_goal}});
  }
  Value signals = Value::record();
  for (const auto& [fun, count] : run.signals) signals.as_record().set(fun, count);
  Value v = Record{{"variant", run.variant},
                   {"seed", run.seed},
                   {"outcome", run.outcome},
                   {"cycle_time", run.cycle_time ? Value(*run.cycle_time) : Value()},
                   {"workpieces", pieces},
                   {"success", run.success},
                   {"signals", signals},
                   {"node", run.node}};
  if (!run.error.empty()) v.as_record().set("error", run.error);
  return v;
}

RunRecord run_from_value(const Value& line) {
  const Record& r = line.as_record();
  RunRecord run;
  run.variant = r.at("variant").as_string();
  run.seed = static_cast<int>(r.at("seed").as_int());
  run.outcome = r.at("outcome").as_string();
  // None leaves the optional empty, which is how to_value() writes a run without a cycle time.
  if (!r.at("cycle_time").is_none()) run.cycle_time = r.at("cycle_time").as_number();
  for (const Value& w : r.at("workpieces").as_list()) {
    const Record& piece = w.as_record();
    run.workpieces.push_back({piece.at("name").as_string(), piece.at("pose"), piece.at("in_goal").as_bool()});
  }
  run.success = r.at("success").as_bool();
  for (const auto& [fun, count] : r.at("signals").as_record()) run.signals[fun] = static_cast<int>(count.as_int());
  // These two keys have fallbacks; to_value() leaves out an error that is empty.
  run.node = r.get("node", Value());
  run.error = r.get("error", Value("")).as_string();
  return run;
}

std::string to_json_line(const RunRecord& run) { return to_json(to_value(run), JsonStyle::Reply); }

std::pair<double, double> wilson_interval(int successes, int runs) {
  // Without runs the rate could be anything, so the interval is the whole range; this also keeps n
  // from being zero in the divisions below.
  if (runs <= 0) return {0, 1};
  constexpr double z = 1.959963984540054;
  const double n = runs, p = successes / n, z2 = z * z;
  // The centre is drawn from p towards one half, the more so the fewer the runs. For 8 successes
  // in 10 runs it is about 0.717 and the half width 0.227, so the interval is 0.490 to 0.943. For
  // 10 in 10 it is 0.72 to 1, where a plain normal interval would have no width.
  const double centre = (p + z2 / (2 * n)) / (1 + z2 / n);
  const double half = z / (1 + z2 / n) * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n));
  return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

double quantile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) throw std::invalid_argument("no values to take a quantile of");
  // For four values and q = 0.9 the position is 2.7, so the result lies 70% of the way from
  // sorted[2] to sorted[3]. At the last value, `above` stays on the same index instead of running
  // past the end.
  const double at = q * double(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(at));
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  return sorted[below] + (sorted[above] - sorted[below]) * (at - double(below));
}

// Variants without runs still get an entry, with None for the rate and 0 to 1 for the interval.
// Runs whose variant is not in `variants` are counted nowhere.
Value summarise(const std::vector<RunRecord>& runs, const std::vector<std::string>& variants) {
  Value summary = Value::record();
  for (const std::string& name : variants) {
    int count = 0, successes = 0;
    std::vector<double> cycles;
    Value failures = Value::record();
    for (const RunRecord& run : runs) {
      if (run.variant != name) continue;
      ++count;
      if (run.success) {
        ++successes;
        // A success without a cycle time counts towards the rate but not towards the quantiles.
        if (run.cycle_time) cycles.push_back(*run.cycle_time);
        continue;
      }
      Record& f = failures.as_record();
      f.set(run.failure(), f.get(run.failure(), Value(0)).as_int() + 1);
    }
    // quantile() relies on ascending order and throws on an empty vector, hence also the test in
    // the lambda below.
    std::sort(cycles.begin(), cycles.end());
    const auto [low, high] = wilson_interval(successes, count);
    const auto cycle = [&](double q) { return cycles.empty() ? Value() : Value(quantile(cycles, q)); };
    summary.as_record().set(name, Record{{"runs", count},
                                         {"successes", successes},
                                         {"success_rate", count ? Value(double(successes) / count) : Value()},
                                         {"success_interval", Value::list({low, high})},
                                         {"cycle_time_median", cycle(0.5)},
                                         {"cycle_time_p90", cycle(0.9)},
                                         {"failures", failures}});
  }
  return summary;
}

namespace {

std::string fixed(const Value& v, const char* format, double scale = 1) {
  if (v.is_none()) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, v.as_number() * scale);
  return text;
}

// Aligns figures to the right. A text longer than the width is kept whole and pushes the rest of
// its row along.
std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

}  // namespace

std::string summary_table(const Value& summary) {
  // The length of the heading "variant": as a minimum, it keeps the unsigned subtraction in the
  // heading line from wrapping when the names are shorter.
  std::size_t name_width = 7;
  for (const auto& [name, entry] : summary.as_record()) name_width = std::max(name_width, name.size());
  std::string table = std::string("variant") + std::string(name_width - 7, ' ') +
                      "   runs  success  95% interval   cycle median   cycle p90  failures\n";
  for (const auto& [name, entry] : summary.as_record()) {
    const Record& e = entry.as_record();
    const auto& interval = e.at("success_interval").as_list();
    std::string failures;
    for (const auto& [kind, count] : e.at("failures").as_record()) {
      failures += (failures.empty() ? "" : ", ") + std::to_string(count.as_int()) + " " + kind;
    }
    table += name + std::string(name_width - name.size(), ' ') + padded(std::to_string(e.at("runs").as_int()), 7) +
             padded(fixed(e.at("success_rate"), "%.1f%%", 100), 9) + "  " +
             padded(fixed(interval[0], "%.1f", 100) + "-" + fixed(interval[1], "%.1f%%", 100), 12) +
             padded(fixed(e.at("cycle_time_median"), "%.2f s"), 15) + padded(fixed(e.at("cycle_time_p90"), "%.2f s"), 12) +
             "  " + (failures.empty() ? "none" : failures) + "\n";
  }
  return table;
}

}  // namespace vantorel::sweep
