/*
 * Pins how parse_options turns a list of arguments, without a program name, into Options, and how
 * it refuses a bad list with a UsageError. One test reads a local and a Slurm command line, the
 * other checks that each message names what was wrong. Every case is a fresh call, so the cases
 * share no state and nothing is started.
 */
#include "sweep/sweep_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantorel::sweep {
namespace {

TEST(SweepOptions, ReadsALocalAndASlurmCommandLine) {
  const Options local = parse_options({"cell.sweep.json", "--seeds", "1-5", "--jobs", "2", "--out", "o"});
  EXPECT_EQ(local.sweep_file, "cell.sweep.json");
  EXPECT_EQ(local.seeds, "1-5");
  EXPECT_EQ(local.jobs, 2);
  EXPECT_FALSE(local.slurm);
  EXPECT_FALSE(local.resume);
  EXPECT_TRUE(parse_options({"cell.sweep.json", "--resume"}).resume);
  const Options slurm = parse_options({"c.json", "--slurm", "--partition", "batch", "--time-limit", "30", "--results", "/shared/r"});
  // slurm is empty unless --slurm was given, so the test must stop here rather than dereference it
  // below.
  ASSERT_TRUE(slurm.slurm);
  EXPECT_EQ(slurm.slurm->partition, "batch");
  EXPECT_EQ(slurm.slurm->time_limit_minutes, 30);
  EXPECT_EQ(slurm.slurm->results, "/shared/r");
}

TEST(SweepOptions, RefusesBadCommandLinesNamingTheOption) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "no sweep file given"},
      {{"a.json", "b.json"}, "'b.json' is a second"},
      {{"a.json", "--jobs", "0"}, "--jobs takes a whole number from 1 to 256, not '0'"},
      {{"a.json", "--jobs", "100000"}, "--jobs takes a whole number from 1 to 256, not '100000'"},
      {{"a.json", "--jobs"}, "--jobs needs a value"},
      {{"a.json", "--fast"}, "unknown option '--fast'"},
      {{"a.json", "--partition", "p"}, "go with --slurm"},
      {{"a.json", "--task", "3", "--tasks", "2"}, "--task must be below --tasks"},
      {{"a.json", "--slurm", "--wait-hours", "-1"}, "--wait-hours takes a number greater than 0, not '-1'"},
  };
  for (const auto& c : cases) {
    // ThrowsMessage calls the lambda itself and checks the exception type as well as its text.
    EXPECT_THAT([&] { parse_options(c.args); }, ::testing::ThrowsMessage<UsageError>(::testing::HasSubstr(c.message)))
        << c.message;
  }
}

}  // namespace
}  // namespace vantorel::sweep
