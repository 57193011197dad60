/*
 * Tests a run's record as a JSON line and the statistics made from many records. The first test
 * writes a record, reads it back and writes it again, comparing text. The summary tests feed
 * made-up runs to summarise and compare rates, intervals, cycle times and failure counts with
 * values worked out by hand.
 */
#include "sweep/run_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "value/json.h"

namespace vantorel::sweep {
namespace {

RunRecord run(const std::string& variant, int seed, const std::string& outcome, bool in_goal, double cycle) {
  RunRecord r;
  r.variant = variant;
  r.seed = seed;
  r.outcome = outcome;
  r.cycle_time = cycle;
  r.workpieces = {{"placer[0]", Value::list({0.1, 0.2, 0.8, 0.0, 0.0, 1.5}), in_goal}};
  // A run succeeds only if it both finished and left its workpiece in the goal, so a finished run
  // can still be a failure.
  r.success = outcome == "finished" && in_goal;
  // Given out of alphabetical order on purpose: the expected line lists generate before pick_move.
  r.signals = {{"pick_move", 3}, {"generate", 1}};
  r.node = Value("2");
  return r;
}

TEST(RunRecord, OneJsonLineWithTheKeysInOrderThatReadsBack) {
  const RunRecord r = run("baseline", 7, "finished", true, 31.5);
  EXPECT_EQ(to_json_line(r),
            R"({"variant": "baseline", "seed": 7, "outcome": "finished", "cycle_time": 31.5, )"
            R"("workpieces": [{"name": "placer[0]", "pose": [0.1, 0.2, 0.8, 0.0, 0.0, 1.5], "in_goal": true}], )"
            R"("success": true, "signals": {"generate": 1, "pick_move": 3}, "node": "2"})");
  EXPECT_EQ(to_json_line(run_from_value(parse_json(to_json_line(r)))), to_json_line(r));
  // Leaves the other fields at their defaults, to show that a run which never got going also
  // survives the round trip.
  RunRecord failed;
  failed.variant = "v";
  failed.outcome = "server failed";
  failed.error = "the server ended";
  EXPECT_EQ(to_json_line(run_from_value(parse_json(to_json_line(failed)))), to_json_line(failed));
}

TEST(Summary, RatesIntervalsCycleTimesAndFailureKindsPerVariant) {
  std::vector<RunRecord> runs;
  // Cycle times are 1 to 10, so the median is 5.5. The 90th percentile lies 0.9 of the way along
  // the nine gaps, at 1 + 8.1 = 9.1.
  for (int seed = 1; seed <= 10; ++seed) runs.push_back(run("a", seed, "finished", true, seed));
  runs.push_back(run("b", 1, "finished", false, 3));
  runs.push_back(run("b", 2, "time limit", false, 60));
  runs.push_back(run("b", 3, "time limit", false, 60));
  runs.push_back(run("b", 4, "finished", true, 20));
  const Value s = summarise(runs, {"a", "b", "c"});
  const Record& a = s.as_record().at("a").as_record();
  EXPECT_EQ(a.at("runs"), Value(10));
  EXPECT_EQ(a.at("success_rate"), Value(1.0));
  EXPECT_NEAR(a.at("success_interval").as_list()[0].as_number(), 0.7225, 1e-4);  // Wilson, 10 of 10
  EXPECT_EQ(a.at("cycle_time_median"), Value(5.5));
  EXPECT_NEAR(a.at("cycle_time_p90").as_number(), 9.1, 1e-12);
  const Record& b = s.as_record().at("b").as_record();
  EXPECT_EQ(b.at("successes"), Value(1));
  EXPECT_EQ(to_json(b.at("failures"), JsonStyle::Reply), R"({"outside the goal": 1, "time limit": 2})");
  // Only the successful run's 20 counts. With the failed runs' 3, 60 and 60 included, the median
  // would be 40.
  EXPECT_EQ(b.at("cycle_time_median"), Value(20.0));
  // c was asked for but has no runs: it still gets an entry, with none as its median instead of a
  // number.
  const Record& c = s.as_record().at("c").as_record();
  EXPECT_EQ(c.at("runs"), Value(0));
  EXPECT_TRUE(c.at("cycle_time_median").is_none());
  const std::string table = summary_table(s);
  EXPECT_THAT(table, ::testing::HasSubstr("100.0%"));
  EXPECT_THAT(table, ::testing::HasSubstr("1 outside the goal, 2 time limit"));
}

TEST(Summary, WilsonIntervalsOfKnownCases) {
  const struct {
    int successes, runs;
    double low, high;
  } cases[] = {{0, 10, 0.0, 0.2775}, {5, 10, 0.2366, 0.7634}, {99, 100, 0.9455, 0.9982}, {0, 0, 0.0, 1.0}};
  // With no successes in 10 runs the upper end is z²/(n + z²) = 3.84/13.84 = 0.2775. No runs at
  // all say nothing, so the interval is the whole range from 0 to 1.
  for (const auto& c : cases) {
    const auto [low, high] = wilson_interval(c.successes, c.runs);
    EXPECT_NEAR(low, c.low, 1e-4) << c.successes << "/" << c.runs;
    EXPECT_NEAR(high, c.high, 1e-4) << c.successes << "/" << c.runs;
  }
}

}  // namespace
}  // namespace vantorel::sweep
