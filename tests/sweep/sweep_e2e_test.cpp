// vantorel-sweep on the example cell through real servers: locally, interrupted, with a bad sweep
// file, and under a one-node Slurm started for the test, which must give the same runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/process.h"
#include "support/temp_dir.h"
#include "value/json.h"

namespace vantorel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Two variants of the example cell with a limit far below a whole job, so every run ends at the
// limit (a failure that keeps its frames) after its placer has dropped all its bricks.
std::string small_sweep(const std::string& seeds) {
  return R"({"scene": ")" + std::string(VANTOREL_SOURCE_DIR) + R"(/scenes/example_cell.json", "data": ")" +
         VANTOREL_DATA + R"(", "seeds": ")" + seeds + R"(", "limit": 6, "settle": 0.5,
    "workpieces": {"sources": ["placer"]}, "goal": {"center": [0.1, -0.24, 0.8], "size": [0.22, 0.16, 0.1]},
    "variants": [{"name": "three bricks"}, {"name": "one brick", "set": {"placer.amount": 1}}]})";
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int pngs_starting(const fs::path& folder, const std::string& prefix) {
  int n = 0;
  if (!fs::is_directory(folder)) return 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    n += name.rfind(prefix, 0) == 0 && entry.path().extension() == ".png" ? 1 : 0;
  }
  return n;
}

class SweepTest : public ::testing::Test {
 protected:
  // Runs the tool to its end (at most `limit`) and answers its exit status.
  int sweep(const std::vector<std::string>& args, Millis limit = Millis(300'000)) {
    Process tool(VANTOREL_SWEEP_BIN, args, dir_.path());
    const auto status = tool.wait_exit(limit);
    out_ = tool.stdout_text();
    err_ = tool.stderr_text();
    return status.value_or(-1);
  }
  fs::path sweep_file(const std::string& seeds) { return dir_.write_file("cell.sweep.json", small_sweep(seeds)); }
  std::vector<std::string> args(const fs::path& file, const fs::path& out, std::vector<std::string> more = {}) {
    std::vector<std::string> a{file.string(), "--out", out.string(), "--server", VANTOREL_SERVER_BIN};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }

  TempDir dir_{"vantorel-sweep-e2e"};
  std::string out_, err_;
};

TEST_F(SweepTest, LocalRunsSayWhatEachVariantDidAndKeepTheFramesOfFailures) {
  const fs::path out = dir_.path() / "local";
  ASSERT_EQ(sweep(args(sweep_file("1-2"), out, {"--jobs", "2"})), 0) << err_;
  const std::vector<std::string> lines = lines_of(out / "runs.jsonl");
  ASSERT_EQ(lines.size(), 4u);
  const std::pair<std::string, std::size_t> expected[] = {{"three bricks", 3}, {"three bricks", 3}, {"one brick", 1}, {"one brick", 1}};
  for (std::size_t i = 0; i < 4; ++i) {
    const Record run = parse_json(lines[i]).as_record();
    EXPECT_EQ(run.at("variant"), Value(expected[i].first));
    EXPECT_EQ(run.at("seed"), Value(int(i % 2 + 1)));
    EXPECT_EQ(run.at("outcome"), Value("time limit"));
    EXPECT_EQ(run.at("success"), Value(false));
    EXPECT_EQ(run.at("workpieces").as_list().size(), expected[i].second) << lines[i];
    EXPECT_GE(run.at("cycle_time").as_number(), 6.0);
    EXPECT_EQ(run.at("signals").as_record().at("generate"), Value(1));
    const fs::path frames = out / "failures" / ((i < 2 ? "three_bricks-seed" : "one_brick-seed") + std::to_string(i % 2 + 1));
    EXPECT_TRUE(fs::exists(frames / "contact_sheet.png")) << frames;
    EXPECT_EQ(pngs_starting(frames, "before-"), 4) << frames;
    EXPECT_EQ(pngs_starting(frames, "after-"), 2) << frames;
    EXPECT_THAT(read_file(frames / "reproduce.txt"), HasSubstr("--seeds " + std::to_string(i % 2 + 1)));
  }
  const Record summary = parse_json(read_file(out / "summary.json")).as_record();
  EXPECT_EQ(summary.at("one brick").as_record().at("runs"), Value(2));
  EXPECT_EQ(to_json(summary.at("one brick").as_record().at("failures"), JsonStyle::Reply), R"({"time limit": 2})");
  EXPECT_THAT(out_, HasSubstr("three bricks"));
  EXPECT_THAT(out_, HasSubstr("to repeat one exactly"));

  // The printed command repeats a run exactly.
  const fs::path again = dir_.path() / "again";
  ASSERT_EQ(sweep(args(dir_.path() / "cell.sweep.json", again, {"--seeds", "2", "--variant", "one brick"})), 0) << err_;
  EXPECT_EQ(lines_of(again / "runs.jsonl"), std::vector<std::string>{lines[3]});
}

TEST_F(SweepTest, AnInterruptedSweepKeepsItsFinishedRuns) {
  const fs::path out = dir_.path() / "interrupted";
  Process tool(VANTOREL_SWEEP_BIN, args(sweep_file("1-20"), out, {"--jobs", "1"}), dir_.path());
  const auto finished = [&] { return lines_of(out / "runs.jsonl").size(); };
  for (int i = 0; i < 1200 && finished() < 1; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_GE(finished(), 1u) << tool.stderr_text();
  tool.send_signal(SIGINT);
  ASSERT_EQ(tool.wait_exit(60s), 130) << tool.stderr_text();
  const std::vector<std::string> lines = lines_of(out / "runs.jsonl");
  ASSERT_GE(lines.size(), 1u);
  EXPECT_LT(lines.size(), 40u);
  const Record summary = parse_json(read_file(out / "summary.json")).as_record();
  std::int64_t runs = 0;
  for (const auto& [variant, entry] : summary) runs += entry.as_record().at("runs").as_int();
  EXPECT_EQ(runs, std::int64_t(lines.size()));
  EXPECT_THAT(tool.stderr_text(), HasSubstr("Interrupted"));
}

TEST_F(SweepTest, ABadSweepFileIsRefusedNamingItsKey) {
  const fs::path file = dir_.write_file("bad.sweep.json", [] {
    std::string text = small_sweep("1");
    return text.replace(text.find("\"limit\": 6"), 10, "\"limit\": -6");
  }());
  EXPECT_EQ(sweep(args(file, dir_.path() / "bad")), 2);
  EXPECT_THAT(err_, HasSubstr("'limit' must be greater than 0.0, not -6"));
  EXPECT_FALSE(fs::exists(dir_.path() / "bad" / "runs.jsonl"));
}

// A one-node Slurm of the test's own (scripts/slurm-local), stopped again at the end.
class SlurmSweepTest : public SweepTest {
 protected:
  void SetUp() override {
    if (std::system("command -v slurmctld >/dev/null 2>&1 || test -x /usr/sbin/slurmctld") != 0) {
      GTEST_SKIP() << "Slurm is not installed here: scripts/setup installs slurm-wlm and munge";
    }
    if (geteuid() != 0) GTEST_SKIP() << "a one-node Slurm needs root to start slurmd; this test runs as uid " << geteuid();
    slurm_dir_ = "/tmp/vantorel-slurm-test-" + std::to_string(getpid());
    const std::string env = "VANTOREL_SLURM_DIR=" + slurm_dir_ + " VANTOREL_SLURM_PORT=" + std::to_string(7000 + getpid() % 900 * 2);
    script_ = env + " " + VANTOREL_SOURCE_DIR + "/scripts/slurm-local";
    ASSERT_EQ(std::system((script_ + " start >/dev/null").c_str()), 0) << "scripts/slurm-local start failed";
    started_ = true;
    setenv("SLURM_CONF", (slurm_dir_ + "/slurm.conf").c_str(), 1);
  }
  void TearDown() override {
    if (started_) std::system((script_ + " stop").c_str());
    unsetenv("SLURM_CONF");
  }
  std::string slurm_dir_, script_;
  bool started_ = false;
};

TEST_F(SlurmSweepTest, GivesTheSameRunsAsALocalSweep) {
  const fs::path file = sweep_file("1-2");
  ASSERT_EQ(sweep(args(file, dir_.path() / "local", {"--jobs", "2"})), 0) << err_;
  ASSERT_EQ(sweep(args(file, dir_.path() / "slurm", {"--slurm", "--tasks", "3", "--time-limit", "10"})), 0) << err_;
  EXPECT_THAT(err_, HasSubstr("Submitted job"));
  EXPECT_EQ(lines_of(dir_.path() / "slurm" / "runs.jsonl"), lines_of(dir_.path() / "local" / "runs.jsonl"));
  EXPECT_EQ(read_file(dir_.path() / "slurm" / "summary.json"), read_file(dir_.path() / "local" / "summary.json"));
  EXPECT_TRUE(fs::exists(dir_.path() / "slurm" / "failures" / "one_brick-seed2" / "contact_sheet.png"));
}

}  // namespace
}  // namespace vantorel::test
