// vantorel-sweep on the example cell through real servers: locally, interrupted, with a bad sweep
// file, and under a one-node Slurm started for the test, which must give the same runs. Cases
// about the tool's own bookkeeping (results kept, signals, waits, threads, data folders) run it
// with small stand-in servers, shell scripts that fail, hang or report what they were given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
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
std::string small_sweep(const std::string& seeds, const std::string& data = VANTOREL_DATA) {
  // The bad-file test searches this text for "limit": 6 exactly as spelled here, so change both
  // together.
  return R"({"scene": ")" + std::string(VANTOREL_SOURCE_DIR) + R"(/scenes/example_cell.json", "data": ")" + data +
         R"(", "seeds": ")" + seeds + R"(", "limit": 6, "settle": 0.5,
    "workpieces": {"sources": ["placer"]}, "goal": {"center": [0.1, -0.24, 0.8], "size": [0.22, 0.16, 0.1]},
    "variants": [{"name": "three bricks"}, {"name": "one brick", "set": {"placer.amount": 1}}]})";
}

// A missing file gives no lines, which lets tests poll for a file that the tool has yet to create.
// An unterminated last line is returned like the others.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int pngs_starting(const fs::path& folder, const std::string& prefix) {
  int n = 0;
  // directory_iterator throws on a missing folder, so that case is answered with zero first.
  if (!fs::is_directory(folder)) return 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    n += name.rfind(prefix, 0) == 0 && entry.path().extension() == ".png" ? 1 : 0;
  }
  return n;
}

// The scratch folder a sweep with this pid made, which it must remove however it ends.
fs::path scratch_of(pid_t pid) { return fs::temp_directory_path() / ("vantorel-sweep-" + std::to_string(pid)); }

// Reads just the first line. A file that is missing, or created but not yet written, gives an
// empty string, so callers can poll until a process has written its pid.
std::string read_file_or_empty(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  return text;
}

// The state letter follows the command name's closing parenthesis in the stat file. A zombie (Z)
// has ended and merely waits to be reaped, so it counts as not running, as does a pid without a
// stat file.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  return !text.empty() && text.find(") Z") == std::string::npos;
}

// A stand-in server: fails at once for seed 1, and for other seeds runs `rest` (sh) with the
// server's arguments ($4 its data folder, $5 its temporary folder).
std::string stand_in(const std::string& rest) {
  // The dash after seed1 keeps seeds such as 10 from matching. Failing seed 1 at once gives a
  // sweep one finished run before a later seed reaches the rest of the script.
  return "#!/bin/sh\ncase \"$5\" in */*-seed1-*) echo \"seed 1 fails at once\" >&2; exit 3 ;; esac\n" + rest + "\n";
}

// Gives each test its own scratch directory, which is also the tool's working directory, and
// helpers that write a sweep file, build the argument list and run the tool. out_ and err_ hold
// the output of the latest sweep() call, so check them before the next one.
class SweepTest : public ::testing::Test {
 protected:
  // Runs the tool to its end (at most `limit`) and answers its exit status.
  int sweep(const std::vector<std::string>& args, Millis limit = Millis(300'000)) {
    Process tool(VANTOREL_SWEEP_BIN, args, dir_.path());
    const auto status = tool.wait_exit(limit);
    out_ = tool.stdout_text();
    err_ = tool.stderr_text();
    // -1 stands for a tool still running at the limit, which no exit status can equal.
    return status.value_or(-1);
  }
  fs::path sweep_file(const std::string& seeds) { return dir_.write_file("cell.sweep.json", small_sweep(seeds)); }
  std::vector<std::string> args(const fs::path& file, const fs::path& out, std::vector<std::string> more = {},
                                const fs::path& server = VANTOREL_SERVER_BIN) {
    std::vector<std::string> a{file.string(), "--out", out.string(), "--server", server.string()};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  fs::path server_script(const std::string& name, const std::string& text) {
    const fs::path file = dir_.write_file(name, text);
    // write_file creates a plain file, so the execute bits are added here. Others need them too,
    // because one test runs the tool as nobody.
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
    return file;
  }

  TempDir dir_{"vantorel-sweep-e2e"};
  std::string out_, err_;
};

TEST_F(SweepTest, LocalRunsSayWhatEachVariantDidAndKeepTheFramesOfFailures) {
  const fs::path out = dir_.path() / "local";
  ASSERT_EQ(sweep(args(sweep_file("1-2"), out, {"--jobs", "2"})), 0) << err_;
  const std::vector<std::string> lines = lines_of(out / "runs.jsonl");
  ASSERT_EQ(lines.size(), 4u);
  // Two variants times two seeds make four runs, listed by variant and then seed whichever of the
  // two jobs ends first. Index 2, for example, is "one brick" with seed 2 % 2 + 1 = 1.
  const std::pair<std::string, std::size_t> expected[] = {{"three bricks", 3}, {"three bricks", 3}, {"one brick", 1}, {"one brick", 1}};
  for (std::size_t i = 0; i < 4; ++i) {
    const Record run = parse_json(lines[i]).as_record();
    EXPECT_EQ(run.at("variant"), Value(expected[i].first));
    EXPECT_EQ(run.at("seed"), Value(int(i % 2 + 1)));
    EXPECT_EQ(run.at("outcome"), Value("time limit"));
    EXPECT_EQ(run.at("success"), Value(false));
    EXPECT_EQ(run.at("workpieces").as_list().size(), expected[i].second) << lines[i];
    // The limit is 6, and a run stopped by it cannot report less.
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

  // The command kept and printed for a failure repeats that run exactly, into a folder of its
  // own beside the output.
  std::string command = read_file(out / "failures" / "one_brick-seed2" / "reproduce.txt");
  // Drops the file's final newline, so that the command can be matched within the tool's output
  // and passed to the shell.
  command.pop_back();
  EXPECT_THAT(out_, HasSubstr("one brick seed 2 (time limit): " + command + "\n"));
  // The command is run through a shell because it is kept as one line of text, with its quoting.
  Process repeat("/bin/sh", {"-c", command}, dir_.path());
  ASSERT_EQ(repeat.wait_exit(Millis(300'000)), 0) << repeat.stderr_text();
  // lines[3] is "one brick" seed 2. The comparison covers the whole line, so the repeated run must
  // match in poses, times and signals, not just in outcome.
  EXPECT_EQ(lines_of(dir_.path() / "local-one_brick-seed2" / "runs.jsonl"), std::vector<std::string>{lines[3]}) << command;
  EXPECT_FALSE(fs::exists(out / "reproduce"));
}

TEST_F(SweepTest, AnInterruptedSweepKeepsItsFinishedRuns) {
  const fs::path out = dir_.path() / "interrupted";
  Process tool(VANTOREL_SWEEP_BIN, args(sweep_file("1-20"), out, {"--jobs", "1"}), dir_.path());
  const auto finished = [&] { return lines_of(out / "runs.jsonl").size(); };
  // Polls for at most 1200 times 100 ms, two minutes, until one run is on file, so the signal
  // arrives with something to keep and much still to do.
  for (int i = 0; i < 1200 && finished() < 1; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_GE(finished(), 1u) << tool.stderr_text();
  tool.send_signal(SIGINT);
  // 130 is 128 plus SIGINT's number, 2, the way shells report a process ended by a signal.
  ASSERT_EQ(tool.wait_exit(60s), 130) << tool.stderr_text();
  const std::vector<std::string> lines = lines_of(out / "runs.jsonl");
  ASSERT_GE(lines.size(), 1u);
  // 20 seeds times 2 variants would be 40 lines, so fewer proves that the sweep stopped early.
  EXPECT_LT(lines.size(), 40u);
  const Record summary = parse_json(read_file(out / "summary.json")).as_record();
  // Adds up the runs of all variants: the summary must cover exactly the runs on file, with no
  // planned but unfinished ones.
  std::int64_t runs = 0;
  for (const auto& [variant, entry] : summary) runs += entry.as_record().at("runs").as_int();
  EXPECT_EQ(runs, std::int64_t(lines.size()));
  EXPECT_THAT(tool.stderr_text(), HasSubstr("Interrupted"));
}

TEST_F(SweepTest, ABadSweepFileIsRefusedNamingItsKey) {
  const fs::path file = dir_.write_file("bad.sweep.json", [] {
    // The 10 characters replaced are "limit": 6 with its quotes, colon and space.
    std::string text = small_sweep("1");
    return text.replace(text.find("\"limit\": 6"), 10, "\"limit\": -6");
  }());
  // Status 2 marks a bad sweep file; a refused output folder gives 1 in the next test.
  EXPECT_EQ(sweep(args(file, dir_.path() / "bad")), 2);
  EXPECT_THAT(err_, HasSubstr("'limit' must be greater than 0.0, not -6"));
  EXPECT_FALSE(fs::exists(dir_.path() / "bad" / "runs.jsonl"));
}

TEST_F(SweepTest, AFolderWithResultsIsRefusedAndKeptWhole) {
  // This server fails immediately, so if the tool did start runs, the test would end quickly and
  // show changed files instead of waiting on real servers.
  const fs::path server = server_script("fails.sh", "#!/bin/sh\nexit 3\n");
  const fs::path file = sweep_file("1-2");
  const struct {
    std::string name;
    bool default_out;
  } cases[] = {{"given", false}, {"cell-results", true}};  // the default: "<sweep file>-results"
  for (const auto& c : cases) {
    const fs::path out = dir_.path() / c.name;
    dir_.write_file(c.name + "/runs.jsonl", "{\"a finished run\": 1}\n");
    dir_.write_file(c.name + "/summary.json", "{}\n");
    std::vector<std::string> a{file.string(), "--server", server.string()};
    // Without --out the tool derives the folder from the sweep file's name: cell.sweep.json gives
    // cell-results, the second case's folder.
    if (!c.default_out) a.insert(a.end(), {"--out", out.string()});
    EXPECT_EQ(sweep(a, Millis(60'000)), 1) << c.name;
    EXPECT_THAT(err_, HasSubstr("the output folder '" + out.string() + "' holds the results of a sweep (runs.jsonl): "
                                "add --resume to continue that sweep, or choose another --out"));
    // The old contents are compared byte for byte, because a refusal must neither truncate nor
    // append.
    EXPECT_EQ(read_file(out / "runs.jsonl"), "{\"a finished run\": 1}\n") << c.name;
    EXPECT_EQ(read_file(out / "summary.json"), "{}\n") << c.name;
  }
}

TEST_F(SweepTest, AContinuedSweepRunsOnlyWhatIsMissingAndSummarisesAll) {
  // Runs made now end as "server failed", which tells them apart from the earlier finished one.
  // Echoing the fifth argument puts the run's temporary folder, and so its seed, into the recorded
  // error.
  const fs::path server = server_script("fails.sh", "#!/bin/sh\necho \"served $5\" >&2\nexit 3\n");
  const fs::path out = dir_.path() / "continued";
  const std::string earlier = R"({"variant": "one brick", "seed": 2, "outcome": "finished", "cycle_time": 20.0, )"
                              R"("workpieces": [{"name": "placer[0]", "pose": [0.1, -0.24, 0.8, 0.0, 0.0, 0.0], "in_goal": true}], )"
                              R"("success": true, "signals": {}, "node": null})";
  // Seed 2 is complete and seed 3 breaks off inside a key without a newline, as after a kill
  // during a write.
  dir_.write_file("continued/runs.jsonl", earlier + "\n" + R"({"variant": "one brick", "seed": 3, "outc)");
  ASSERT_EQ(sweep(args(sweep_file("1-3"), out, {"--variant", "one brick", "--resume", "--jobs", "1"}, server), Millis(60'000)), 0)
      << err_;
  // The cut line for seed 3 does not count as done, which leaves seeds 1 and 3 to run.
  EXPECT_THAT(err_, HasSubstr("1 of 3 runs done, 2 to run"));
  const std::vector<std::string> lines = lines_of(out / "runs.jsonl");
  ASSERT_EQ(lines.size(), 3u);
  // The earlier run was first in the file and now stands second: the finished file is in seed
  // order, and the kept line's text is unchanged.
  EXPECT_EQ(lines[1], earlier);
  for (const auto& [line, seed] : {std::pair{lines[0], 1}, std::pair{lines[2], 3}}) {
    const Record run = parse_json(line).as_record();
    EXPECT_EQ(run.at("seed"), Value(seed));
    EXPECT_EQ(run.at("outcome"), Value("server failed"));
  }
  EXPECT_THAT(lines[2], HasSubstr("one_brick-seed3-")) << "seed 3, cut short before, ran again";
  const Record summary = parse_json(read_file(out / "summary.json")).as_record().at("one brick").as_record();
  EXPECT_EQ(summary.at("runs"), Value(3));
  EXPECT_EQ(summary.at("successes"), Value(1));
}

// A stop signal while a run's server starts (before it listens, or listening but still loading
// its scene) ends the sweep at once, with the runs it finished summarised and its folders gone.
TEST_F(SweepTest, AStopSignalEndsTheWaitForAServerAndKeepsWhatFinished) {
  const fs::path started = dir_.path() / "started";
  // The first two servers never listen. The third binds and listens before it writes its pid, so
  // the signal surely falls in the later stage of the wait. exec keeps the shell's pid, so the
  // number written by echo belongs to the sleeping process.
  const struct {
    int signal_number;
    std::string server;
  } cases[] = {
      {SIGINT, "echo $$ >" + started.string() + "\nexec sleep 600"},
      {SIGHUP, "echo $$ >" + started.string() + "\nexec sleep 600"},
      {SIGTERM, "mkdir -p \"$5\"\nexec /usr/bin/python3 -c 'import os, socket, sys, time\n"
                "s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(1)\n"
                "open(sys.argv[2], \"w\").write(str(os.getpid())); time.sleep(600)' \"$5/$(basename \"$3\").sock\" " +
                    started.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal_number));
    // Otherwise the loop below would read the previous case's pid and send the signal too early.
    fs::remove(started);
    const fs::path out = dir_.path() / ("stopped-" + std::to_string(c.signal_number));
    const fs::path server = server_script("hangs.sh", stand_in(c.server));
    // With one job the runs go in order: seed 1 fails and is recorded, then seed 2 hangs. That is
    // why exactly one line is expected after the signal.
    Process tool(VANTOREL_SWEEP_BIN, args(sweep_file("1-3"), out, {"--jobs", "1"}, server), dir_.path());
    for (int i = 0; i < 300 && read_file_or_empty(started).empty(); ++i) std::this_thread::sleep_for(100ms);
    const std::string server_pid = read_file_or_empty(started);
    ASSERT_FALSE(server_pid.empty()) << tool.stderr_text();
    tool.send_signal(c.signal_number);
    // The server would sleep for 600 seconds, so ending within 15 shows that the tool did not wait
    // for it. The status is 128 plus the signal, such as 143 for SIGTERM.
    ASSERT_EQ(tool.wait_exit(15s), 128 + c.signal_number) << tool.stderr_text();
    EXPECT_THAT(tool.stderr_text(), HasSubstr("Interrupted"));
    const std::vector<std::string> lines = lines_of(out / "runs.jsonl");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("seed 1 fails at once"));
    EXPECT_EQ(parse_json(read_file(out / "summary.json")).as_record().at("three bricks").as_record().at("runs"), Value(1));
    EXPECT_FALSE(fs::exists(scratch_of(tool.pid())));
    // The tool must also end the server it started, or the process would sleep on after the sweep.
    EXPECT_FALSE(running(std::stoi(server_pid)));
  }
}

// Threads that cannot start (here: nobody may have 4 processes) end the sweep with a clear error
// before any run, and its scratch folder goes.
TEST_F(SweepTest, RunThreadsThatCannotStartAreAClearError) {
  // The process limit does not bind root, so the tool has to run as another user, and switching to
  // one takes root.
  if (geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv to run as nobody";
  // mkdtemp makes the directory accessible to its owner only. nobody needs execute permission to
  // pass through it to the server script and the open folder.
  fs::permissions(dir_.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  // A folder that nobody may write to, used as the working directory and for the output.
  const fs::path open = dir_.path() / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms::all);
  const fs::path server = server_script("fails.sh", "#!/bin/sh\nexit 3\n");
  // bash takes the first argument after its script as $0, here the tool, and the rest as $@. Both
  // setpriv and the shell replace themselves by exec, so tool.pid() is the sweep's own pid and
  // scratch_of finds its folder.
  std::vector<std::string> a{"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/bash", "-c",
                             "ulimit -u 4 && exec \"$0\" \"$@\"", VANTOREL_SWEEP_BIN};
  for (const std::string& arg : args(sweep_file("1-20"), open / "out", {"--jobs", "200"}, server)) a.push_back(arg);
  Process tool("/usr/bin/setpriv", a, open);
  ASSERT_EQ(tool.wait_exit(60s), 1) << tool.stderr_text();
  // 200 jobs were asked for, but 20 seeds times 2 variants give 40 runs, and the message counts no
  // more threads than that.
  EXPECT_THAT(tool.stderr_text(), HasSubstr(" of 40 (Resource temporarily unavailable); ask for fewer --jobs"));
  // A thread error that escaped would end the program through std::terminate, whose message
  // contains this word.
  EXPECT_THAT(tool.stderr_text(), ::testing::Not(HasSubstr("terminate")));
  EXPECT_FALSE(fs::exists(scratch_of(tool.pid())));
  // The results file may exist, as long as it is empty.
  EXPECT_FALSE(fs::exists(open / "out" / "runs.jsonl") && !lines_of(open / "out" / "runs.jsonl").empty());
}

// A run reads the data folder in place through links, with a copy of its own of the folder of
// generated models only; "/" as the data folder gets links, not a copy of the file system.
TEST_F(SweepTest, ARunLinksTheDataFolderInsteadOfCopyingIt) {
  // -L is tested before -d because -d follows links and would call a linked folder a folder. Names
  // that do not exist print nothing, so one script serves both data folders.
  const fs::path server = server_script(
      "reports.sh", "#!/bin/sh\nfor e in robots objects usr; do if [ -L \"$4/$e\" ]; then printf '%s:link ' $e; "
                    "elif [ -d \"$4/$e\" ]; then printf '%s:folder ' $e; fi; done >&2\necho >&2\nexit 3\n");
  const struct {
    std::string data, layout;
  } cases[] = {{VANTOREL_DATA, "robots:link objects:folder"}, {"/", "usr:link"}};
  for (const auto& c : cases) {
    // The length of the data path gives each case its own output folder; for "/" it is data-1.
    const fs::path out = dir_.path() / ("data-" + std::to_string(c.data.size()));
    const fs::path file = dir_.write_file("data.sweep.json", small_sweep("1", c.data));
    ASSERT_EQ(sweep(args(file, out, {"--variant", "one brick"}, server), Millis(60'000)), 0) << err_;
    const std::vector<std::string> lines = lines_of(out / "runs.jsonl");
    ASSERT_EQ(lines.size(), 1u) << c.data;
    // The run's error ends with what the server wrote to stderr. Each printf leaves a space behind
    // its entry, hence the one at the end.
    EXPECT_THAT(parse_json(lines[0]).as_record().at("error").as_string(), ::testing::EndsWith(": " + c.layout + " "))
        << c.data;
  }
}

// A one-node Slurm of the test's own (scripts/slurm-local), stopped again at the end.
class SlurmSweepTest : public SweepTest {
 protected:
  // A skip or a failed assertion here keeps the test body from running, but TearDown still runs,
  // so started_ records whether there is a Slurm to stop.
  void SetUp() override {
    if (std::system("command -v slurmctld >/dev/null 2>&1 || test -x /usr/sbin/slurmctld") != 0) {
      GTEST_SKIP() << "Slurm is not installed here: scripts/setup installs slurm-wlm and munge";
    }
    if (geteuid() != 0) GTEST_SKIP() << "a one-node Slurm needs root to start slurmd; this test runs as uid " << geteuid();
    slurm_dir_ = "/tmp/vantorel-slurm-test-" + std::to_string(getpid());
    // The pid picks an even port from 7000 to 8798, so that test processes running side by side
    // rarely meet: pid 1234 gives 7000 + 334 * 2 = 7668.
    const std::string env = "VANTOREL_SLURM_DIR=" + slurm_dir_ + " VANTOREL_SLURM_PORT=" + std::to_string(7000 + getpid() % 900 * 2);
    script_ = env + " " + VANTOREL_SOURCE_DIR + "/scripts/slurm-local";
    ASSERT_EQ(std::system((script_ + " start >/dev/null").c_str()), 0) << "scripts/slurm-local start failed";
    started_ = true;
    // Points the Slurm commands started from this process at the test's own configuration;
    // TearDown unsets it again.
    setenv("SLURM_CONF", (slurm_dir_ + "/slurm.conf").c_str(), 1);
  }
  void TearDown() override {
    if (started_) std::system((script_ + " stop").c_str());
    unsetenv("SLURM_CONF");
  }
  std::string slurm_dir_, script_;
  bool started_ = false;
};

// Into an output folder whose name the batch script must quote, continuing a sweep that had
// finished one run and was killed while writing the next.
TEST_F(SlurmSweepTest, GivesTheSameRunsAsALocalSweep) {
  const fs::path file = sweep_file("1-2");
  // The local sweep supplies both the expected results and the lines from which the interrupted
  // file is built.
  ASSERT_EQ(sweep(args(file, dir_.path() / "local", {"--jobs", "2"})), 0) << err_;
  const std::vector<std::string> local = lines_of(dir_.path() / "local" / "runs.jsonl");
  // Spaces, single quotes and a percent sign each need their own treatment in a batch script.
  const fs::path out = dir_.path() / "slurm out 'quoted' 100%";
  // local[1] is the finished run, "three bricks" seed 2. The first 40 characters of local[2], "one
  // brick" seed 1, play the line cut short. That leaves three runs, one for each of the three
  // tasks.
  dir_.write_file(out.filename() / "runs.jsonl", local[1] + "\n" + local[2].substr(0, 40));
  ASSERT_EQ(sweep(args(file, out, {"--slurm", "--resume", "--tasks", "3", "--time-limit", "10"})), 0) << err_;
  EXPECT_THAT(err_, HasSubstr("Submitted job"));
  // Line for line the same file as the local sweep's, in the same order, although the kept run
  // came first and the others were made by separate tasks.
  EXPECT_EQ(lines_of(out / "runs.jsonl"), local);
  EXPECT_EQ(read_file(out / "summary.json"), read_file(dir_.path() / "local" / "summary.json"));
  EXPECT_TRUE(fs::exists(out / "failures" / "one_brick-seed2" / "contact_sheet.png"));
  // Frames are written while a run is made, and this run was taken over from the file, so a folder
  // for it would mean that it ran again.
  EXPECT_FALSE(fs::exists(out / "failures" / "three_bricks-seed2")) << "the run it had was not run again";
  for (const char* task_output : {"task-0.out", "task-1.out", "task-2.out"}) {
    EXPECT_TRUE(fs::exists(out / "slurm" / task_output)) << task_output;
  }
}

}  // namespace
}  // namespace vantorel::test
