/*
 * Runs a real CommandLoop on its own thread against one end of a socket pair, while the test
 * writes lines and reads replies on the other end. Commands reach a Root through the evaluator,
 * and the tick callback records the time it is handed. A test calls start(), sends input, and
 * waits for the loop to end before it looks at recorded calls, traces or durations, because the
 * loop's thread writes those without a lock.
 */
#include "channel/command_loop.h"

#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "fake_targets.h"

namespace vantorel::channel {
namespace {

using testing::Root;

// Runs a command loop on one end of a socket pair; the test plays the client on the other.
class LoopFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    server_ = std::make_unique<Connection>(fds[0], interrupted_);
    client_ = fds[1];
    item_ = &root_.add("a");
    evaluator_.add_root("root", root_);
  }
  // The client end is closed before the join: a loop still waiting for input then sees the end of
  // the stream and returns, where joining first would wait forever. Tests that already joined skip
  // the second step.
  void TearDown() override {
    if (client_ >= 0) ::close(client_);
    if (loop_thread_.joinable()) loop_thread_.join();
  }

  // A budget is the time in seconds until the next tick is due; infinity means none is due, so the
  // loop waits for input alone.
  static constexpr double idle = std::numeric_limits<double>::infinity();
  void start(std::function<double()> budget = [] { return idle; }) {
    loop_thread_ = std::thread([this, budget] {
      // The duration is stored before the counter rises, so a count of n means n durations have
      // been recorded.
      CommandLoop loop(*server_, evaluator_, {[this](double dt) { durations_.push_back(dt); ++ticks_; }, budget},
                       interrupted_, traces_);
      loop.run();
    });
  }
  void send(const std::string& bytes) { ASSERT_EQ(::write(client_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // A stream read may return fewer bytes than asked for, hence the loop. It blocks until n bytes
  // are there; if the stream ends or fails first, the shorter string makes the caller's comparison
  // fail.
  std::string read_exactly(std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::read(client_, out.data() + got, n - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
  }
  // Closes only the sending direction, so the loop handles the lines already sent and then meets
  // the end of input.
  void finish() {
    ::shutdown(client_, SHUT_WR);
    loop_thread_.join();
  }

  Root root_;
  testing::Item* item_ = nullptr;
  Evaluator evaluator_;
  std::unique_ptr<Connection> server_;
  int client_ = -1;
  std::thread loop_thread_;
  volatile std::sig_atomic_t interrupted_ = 0;
  std::ostringstream traces_;
  std::vector<double> durations_;
  // Atomic because tests and budget callbacks read it while the loop is running.
  std::atomic<int> ticks_{0};
};

TEST_F(LoopFixture, LinesSplitJoinedAndBrokenAreHandledInOrder) {
  start();
  // The two failures are "not a call" and the empty line, and neither stops the loop. The second
  // touch ends in a carriage return and still runs; the third is cut in mid-word and completed by
  // the next send.
  send("root.items['a'].touch('1')\nnot a call\nroot.items['a'].touch('2')\r\n\nroot.items['a'].to");
  send("uch('3')\n");
  finish();
  EXPECT_EQ(item_->calls, (std::vector<std::string>{"1", "2", "3"}));
  const std::string traces = traces_.str();
  EXPECT_NE(traces.find("'not a call'"), std::string::npos) << traces;
  EXPECT_EQ(std::count(traces.begin(), traces.end(), '\n'), 6) << traces;  // two parse failures, three lines each
  EXPECT_FALSE(durations_.empty());
}

TEST_F(LoopFixture, RepliesComeOnlyForRecordsListsAndBytes) {
  start();
  send("root.items['a'].touch('x')\nroot.raw(5)\nroot.items['a'].get_name()\n");
  // These are the first 6 bytes to arrive, which shows that touch and raw(5) sent nothing before
  // them.
  EXPECT_EQ(read_exactly(6), "[\"a\"]\n");
  send("root.raw(('ab', 'c'))\n");  // a tuple of strings: the reply fails, the loop ends
  loop_thread_.join();
  EXPECT_NE(traces_.str().find("not a byte string"), std::string::npos) << traces_.str();
}

TEST_F(LoopFixture, KeepsTickingWhileBusyAndWaitsForInputWhenIdle) {
  start([this] { return ticks_ < 50 ? 0.0 : idle; });  // 50 ticks due at once, then nothing to do
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ticks_, 0) << "no time passes before the client's first input";
  send("root.items['a'].touch('first')\n");
  // Polls for at most 5 seconds, so a slow machine gets time and a stuck loop still fails.
  for (int i = 0; i < 500 && ticks_ < 50; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ticks_, 50) << "busy ticks run without input";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ticks_, 50) << "an idle loop waits instead of passing";
  send("root.items['a'].touch('wake')\n");
  finish();
  EXPECT_EQ(item_->calls, (std::vector<std::string>{"first", "wake"}));
  EXPECT_GT(ticks_, 50);
  // Index 50 is the first tick after the idle stretch of at least 100 ms; a value below 0.05 shows
  // that this stretch was left out.
  EXPECT_LT(durations_[50], 0.05) << "the idle wait is not handed to the tick";
}

TEST_F(LoopFixture, WaitsUntilTheNextTickIsDueAndHandsOverTheWholeTime) {
  start([this] { return ticks_ < 7 ? 0.02 : idle; });
  send("root.items['a'].touch('go')\n");
  for (int i = 0; i < 500 && ticks_ < 7; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  finish();
  // The checks below index up to 6, so fewer than seven entries must stop the test here.
  ASSERT_GE(durations_.size(), 7u);
  // The ticks of the line's pass and of the pass after it come at once; every later one waited
  // for its budget, and its time runs from the previous tick.
  for (std::size_t i = 2; i < 7; ++i) EXPECT_GE(durations_[i], 0.02) << i;
}

// Both lines arrive in one write, so the second may already be buffered when the first fails, and
// it must still not run. An error from a command ends the loop, unlike a line that does not parse.
TEST_F(LoopFixture, FailingCommandEndsTheLoopBeforeLaterLines) {
  start();
  send("root.fail()\nroot.items['a'].touch('late')\n");
  loop_thread_.join();  // ends without the client closing
  EXPECT_TRUE(item_->calls.empty());
  EXPECT_NE(traces_.str().find("boom"), std::string::npos);
  EXPECT_NE(traces_.str().find("root.fail()"), std::string::npos);
}

TEST_F(LoopFixture, InvalidUtf8EndsTheLoop) {
  start();
  // The byte 0xff occurs in no valid UTF-8 text.
  send("root.items['a'].touch('\xff')\nroot.items['a'].touch('late')\n");
  loop_thread_.join();
  EXPECT_TRUE(item_->calls.empty());
  EXPECT_NE(traces_.str().find("not UTF-8"), std::string::npos);
}

// The line parses, so the missing key is an evaluation failure and ends the loop.
TEST_F(LoopFixture, UnknownRegistryKeyEndsTheLoop) {
  start();
  send("root.items['zz'].touch('x')\n");
  loop_thread_.join();
  EXPECT_NE(traces_.str().find("no item named 'zz'"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::channel
