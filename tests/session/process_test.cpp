/*
 * Runs real shell commands to check the layers that start and watch a server. LineSplitter turns
 * chunks of output into lines, ChildProcess starts, waits for and stops a child, run_command
 * collects one command's result, and ServerLauncher waits for the line that announces a socket.
 * Short scripts play the server, so timeouts, signals and early exits are produced for real.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "session/child_process.h"
#include "session/line_splitter.h"
#include "session/server_launcher.h"
#include "support/temp_dir.h"

namespace vantorel::session {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(LineSplitter, SplitsAcrossFeedsAndCutsLongLines) {
  // The limit of 10 counts the characters kept before the " ..." mark. "sig gen" and "erate" join
  // into the 12 characters of "sig generate", which is cut to "sig genera ...".
  LineSplitter splitter(10);
  std::vector<std::string> lines;
  const auto take = [&](std::string line) { lines.push_back(std::move(line)); };
  splitter.feed("sig gen", take);
  splitter.feed("erate\nval (b'" + std::string(100, 'x') + "',)\nWorkflow", take);
  EXPECT_EQ(lines, (std::vector<std::string>{"sig genera ...", "val (b'xxx ..."}));
  // The last piece has no line feed, so it comes out only through finish(), which also empties the
  // splitter.
  EXPECT_EQ(splitter.finish(), "Workflow");
  EXPECT_EQ(splitter.finish(), std::nullopt);
}

// A shell line as the child, its standard output and error on pipes.
ChildSpec shell(const std::string& script) {
  return {.argv = {"sh", "-c", script}, .work_dir = {}, .in = Redirect::null(), .out = Redirect::pipe(),
          .err = Redirect::pipe(), .own_group = false};
}

TEST(ChildProcess, TellsHowItEnded) {
  // A child ended by a signal reports 128 plus the signal's number, as shells do: SIGTERM is 15,
  // so the code is 143. In the script, $$ is the shell's own process id.
  const struct {
    std::string script;
    int code;
    std::string text;
  } cases[] = {
      {"exit 0", 0, "exited with status 0"},
      {"exit 3", 3, "exited with status 3"},
      {"kill -TERM $$", 128 + SIGTERM, "was ended by signal 15 (Terminated)"},
  };
  for (const auto& c : cases) {
    ChildProcess child(shell(c.script));
    const std::optional<ExitStatus> status = child.wait_exit(10s);
    ASSERT_TRUE(status) << c.script;
    EXPECT_EQ(status->code(), c.code) << c.script;
    EXPECT_EQ(status->text(), c.text) << c.script;
  }
}

TEST(ChildProcess, WaitsAreBoundedAndAStopInterruptsThenKills) {
  // exec replaces the shell with sleep, so the signal reaches the sleeping process itself and
  // leaves no orphan behind.
  ChildProcess sleeping(shell("exec sleep 30"));
  EXPECT_EQ(sleeping.wait_exit(50ms), std::nullopt);
  EXPECT_EQ(sleeping.stop(0ms).code(), 128 + SIGINT);
  // The empty trap makes the shell ignore the interrupt, and so do the sleeps it starts. The stop
  // therefore has to go on to SIGKILL once its 50 ms have passed.
  ChildProcess deaf(shell("trap '' INT; while :; do sleep 0.05; done"));
  EXPECT_EQ(deaf.stop(50ms).code(), 128 + SIGKILL);
  // A program that cannot be started is reported by the constructor, not as an exit status of a
  // child.
  EXPECT_THROW(ChildProcess({.argv = {"/no/such/program"}, .work_dir = {}, .in = {}, .out = {}, .err = {}, .own_group = false}),
               std::runtime_error);
}

TEST(RunCommand, AnswersStatusAndOutputAndNamesACommandThatHangs) {
  const CommandResult result = run_command({"sh", "-c", "echo out; echo err >&2; exit 4"}, 10s);
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.out, "out\n");
  EXPECT_EQ(result.err, "err\n");
  EXPECT_THAT([] { run_command({"sleep", "30"}, 100ms); },
              ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("'sleep 30' did not end within 100 ms")));
  // A single quote cannot stand inside single quotes, so the quoted word is closed, an escaped
  // quote is added and the word is opened again. A plain word stays bare.
  EXPECT_EQ(shell_line({"a b", "it's", "plain-1.txt"}), "'a b' 'it'\\''s' plain-1.txt");
}

// Stand-ins for a server: shell lines with what a server prints.
ServerLauncher stand_in(const std::string& script) { return ServerLauncher("/bin/sh", {"-c", script}); }

TEST(ServerLauncher, AnswersTheAnnouncedSocketAndHandsOnEveryLine) {
  ServerLauncher server = stand_in("echo starting; echo warned >&2; echo 'Serving on /t/cell.json.sock'; exec sleep 30");
  std::vector<std::string> lines;
  const auto take = [&](Stream s, std::string line) { lines.push_back((s == Stream::out ? "out " : "err ") + line); };
  EXPECT_EQ(server.wait_for_socket(10s, take), "/t/cell.json.sock");
  // Only the lines on standard output are required: the warning travels on another pipe and may
  // arrive after the socket is announced.
  EXPECT_THAT(lines, ::testing::Contains("out starting"));
  EXPECT_THAT(lines, ::testing::Contains("out Serving on /t/cell.json.sock"));
  EXPECT_EQ(server.socket(), "/t/cell.json.sock");
  EXPECT_EQ(server.stop(0ms), "the server was ended by signal 2 (Interrupt)");
}

TEST(ServerLauncher, AFailureToStartQuotesTheLastErrorLines) {
  const struct {
    std::string script;
    Millis timeout;
    std::string message;
  } cases[] = {
      {"echo 'cannot load the scene' >&2; echo 'no such file' >&2; exit 1", 10s,
       "the server ended before it announced its socket\n  cannot load the scene\n  no such file"},
      {"echo 'still loading' >&2; exec sleep 30", 200ms,
       "the server did not announce its socket within 200 ms\n  still loading"},
  };
  for (const auto& c : cases) {
    ServerLauncher server = stand_in(c.script);
    EXPECT_THAT([&] { server.wait_for_socket(c.timeout); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::StrEq(c.message)));
  }
}

TEST(ServerLauncher, AStopFlagEndsTheWait) {
  ServerLauncher server = stand_in("exec sleep 30");
  // The flag is set before the wait begins, so the test does not depend on timing.
  const std::atomic<bool> stop{true};
  EXPECT_THROW(server.wait_for_socket(10s, {}, &stop), WaitStopped);
}

TEST(ServerLauncher, FollowingReadsEveryLineOnItsOwnThread) {
  ServerLauncher server = stand_in("echo 'Serving on /t/s.sock'; echo 'sig home'; printf 'no line feed' >&2");
  // The handler runs on another thread than the test, so both take the lock before touching lines.
  std::mutex mutex;
  std::vector<std::string> lines;
  server.follow([&](Stream s, std::string line) {
    const std::lock_guard lock(mutex);
    lines.push_back((s == Stream::out ? "out " : "err ") + line);
  });
  EXPECT_EQ(server.wait_for_socket(10s), "/t/s.sock");
  // The script ends by itself, which closes both streams. Only then is the error text without a
  // line feed handed on as a line, so the lines are compared after this wait, and without regard
  // to order between the streams.
  ASSERT_TRUE(server.wait_output_end(10s));
  const std::lock_guard lock(mutex);
  EXPECT_THAT(lines, ::testing::UnorderedElementsAre("out Serving on /t/s.sock", "out sig home", "err no line feed"));
  EXPECT_EQ(server.last_errors(), std::vector<std::string>{"no line feed"});
}

}  // namespace
}  // namespace vantorel::session
