/*
 * Tests the file that keeps one JSON line per run, above all after a sweep was killed while
 * writing it. read_runs reads the complete lines, continue_runs also readies the file for more,
 * and RunLines appends, so continue_runs must come before the append when the last line may be cut
 * short.
 */
#include "sweep/run_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vantorel::sweep {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

RunRecord run(int seed) {
  RunRecord r;
  r.variant = "baseline";
  r.seed = seed;
  r.outcome = "time limit";
  r.node = Value("2");
  return r;
}

std::vector<int> seeds(const std::vector<RunRecord>& runs) {
  std::vector<int> out;
  for (const RunRecord& r : runs) out.push_back(r.seed);
  return out;
}

TEST(RunLines, AContinuedFileLosesOnlyALineCutShortAndTakesNewLinesAfterTheOthers) {
  const test::TempDir dir("vantorel-run-lines");
  const fs::path file = dir.path() / "runs.jsonl";
  const std::string line1 = to_json_line(run(1)) + "\n", line2 = to_json_line(run(2)) + "\n";
  // The tails are a clean end, half a line, a whole record without its newline, and a blank line.
  // The third shows that the newline, not valid JSON, makes a line count.
  const struct {
    std::string tail;  // what a sweep killed while writing left after two lines
  } cases[] = {{""}, {line1.substr(0, 30)}, {to_json_line(run(3))}, {"\n"}};
  for (const auto& c : cases) {
    dir.write_file("runs.jsonl", line1 + line2 + c.tail);
    EXPECT_EQ(seeds(read_runs(file)), (std::vector<int>{1, 2})) << c.tail;
    EXPECT_EQ(seeds(continue_runs(file)), (std::vector<int>{1, 2})) << c.tail;
    // Had the cut tail stayed in the file, this record would be glued to it and both would be
    // lost.
    RunLines(file).append(run(4));
    EXPECT_EQ(seeds(read_runs(file)), (std::vector<int>{1, 2, 4})) << c.tail;
    // The blank line ends in a newline, so it is kept, and readers skip it.
    EXPECT_EQ(test::read_file(file), line1 + line2 + (c.tail == "\n" ? "\n" : "") + to_json_line(run(4)) + "\n");
  }
}

TEST(RunLines, NoFileHoldsNoRunsAndABrokenCompleteLineIsAnError) {
  const test::TempDir dir("vantorel-run-lines");
  EXPECT_TRUE(continue_runs(dir.path() / "none.jsonl").empty());
  EXPECT_FALSE(fs::exists(dir.path() / "none.jsonl"));
  // The middle line is valid JSON with a newline, but its variant is a number. It cannot be a cut
  // tail, so it raises an error with its line number.
  const fs::path file = dir.write_file("runs.jsonl", to_json_line(run(1)) + "\n{\"variant\": 1}\n" + to_json_line(run(3)) + "\n");
  EXPECT_THAT([&] { continue_runs(file); }, ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("runs.jsonl line 2")));
}

}  // namespace
}  // namespace vantorel::sweep
