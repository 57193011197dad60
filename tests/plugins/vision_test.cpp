// The detection plugin against a peer played by the test on a listening socket: the plugin
// connects within its signal, and the test writes the reply between the ticks of its work.
#include "support/stale_result.h"
#include "plugins/vision/vision.h"

#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "net/listener.h"
#include "scene/scene.h"
#include "support/temp_dir.h"
#include "value/literal_writer.h"

namespace vantorel::plugins {
namespace {


// Drives the detection plugin in a single thread, for the most part, with the test playing the
// service at the other end of a Unix socket. The fixture's listen() opens the plugin's socket
// path, detect() signals a detection and accepts its connection, reply() and close_peer() act as
// the service, and tick() or drain() run the plugin's steps. The plugin parses a reply once the
// stream has ended, so a test has to close the peer before it can expect a result. The last tests
// cover the arguments and signal_check(), which takes its points from a list instead of the
// service.
Value transform(double x, double y, double z) {
  return Value::list({Value::list({1, 0, 0, x}), Value::list({0, 1, 0, y}), Value::list({0, 0, 1, z}),
                      Value::list({0, 0, 0, 1})});
}

// Replies and expected logs are written by the same literal writer, so they agree on how numbers
// look, such as 1.0 for a double and 1 for an integer.
std::string mat_text(double x, double y, double z) { return to_literal(transform(x, y, z)); }

class VisionTest : public ::testing::Test {
 protected:
  // Has to run before detect(): the plugin connects inside its signal and throws when nobody
  // listens. One listener then serves all the detections of a test.
  void listen() {
    listener_ = std::make_unique<net::Listener>(vision_.socket_path().string());
    listener_->listen(4);
  }
  // Starts a detection with the camera at `X_WC`, and accepts its connection as the service.
  void detect(const Value& X_WC) {
    ops::Arguments args;
    args.positional = {X_WC};
    // An extra keyword goes along with every detection made here and must not make the signal
    // fail.
    args.keywords.as_record().set("vision_flow", "x");
    vision_.signal_detect(args);
    // The connection made by the signal waits in the listener's queue, so accepting it afterwards
    // in the same thread does not deadlock. The assignment also closes the peer of an earlier
    // detection, unless a test has moved it out.
    peer_ = net::UniqueFd(listener_->accept());
    ASSERT_TRUE(peer_.valid());
  }
  void reply(std::string_view bytes) {
    // Nothing reads while this runs, so a reply has to fit into the socket's buffer in one write.
    ASSERT_EQ(::write(peer_.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // Closing ends the stream, which is the plugin's sign that the reply is complete.
  void close_peer() { peer_.reset(); }
  // One step of the plugin's work, as the scene's tick runs it; answers whether it is idle then.
  bool tick() {
    vision_.update(Scene::default_timestep);
    return vision_.idle();
  }
  // Ticks until idle; answers how many ticks ran a step.
  int drain(int limit = 100) {
    int steps = 0;
    // Idleness is tested before each step, so the count is 0 when nothing is pending, and the
    // limit ends the loop if the reply never completes.
    for (; !vision_.idle() && steps < limit; ++steps) vision_.update(Scene::default_timestep);
    return steps;
  }
  std::string result() const { return to_literal(vision_.result()); }

  test::TempDir dir_{"vantorel-vision"};
  MemoryLogSink log_;
  std::ostringstream traces_;
  // Declared after the directory, log and trace stream it is given, so they exist before it and
  // outlive it.
  Vision vision_{"Orbisk", dir_.path(), log_, traces_};
  std::unique_ptr<net::Listener> listener_;
  net::UniqueFd peer_;
};

TEST_F(VisionTest, ReplyBecomesARobotTargetInTheWorld) {
  struct Case {
    Value X_WC;
    std::string reply;
    std::string target;
  };
  // The target is the camera's pose times the first record's matrix: a camera at x = 1 and a point
  // at z = 0.5 give [1.0, 0.0, 0.5]. The quarter turn comes out as pi / 2 in the last angle.
  const Case cases[] = {
      {transform(0, 0, 0), "[{'mat': " + mat_text(0.1, 0.2, 0.5) + "}]", "(None, [0.1, 0.2, 0.5, 0.0, 0.0, 0.0])"},
      {transform(1, 0, 0), "[{'mat': " + mat_text(0, 0, 0.5) + "}]", "(None, [1.0, 0.0, 0.5, 0.0, 0.0, 0.0])"},
      // two records: the first is used
      {transform(0, 0, 0), "[{'mat': " + mat_text(0, 0, 1) + "}, {'mat': " + mat_text(5, 5, 5) + "}]",
       "(None, [0.0, 0.0, 1.0, 0.0, 0.0, 0.0])"},
      // blanks and line breaks between tokens; a rotation of a quarter turn about z
      {transform(0, 0, 0), "[\n {'mat': [[0, -1, 0, 0], [1, 0, 0, 0],\n [0, 0, 1, 0], [0, 0, 0, 1]], 'score': 0.9}\n]\n",
       "(None, [0.0, 0.0, 0.0, 0.0, 0.0, 1.5707963267948963])"},
  };
  listen();
  for (const Case& c : cases) {
    detect(c.X_WC);
    reply(c.reply);
    close_peer();
    drain();
    EXPECT_EQ(result(), c.target) << c.reply;
  }
  EXPECT_NE(log_.text().find("detect sock path " + vision_.socket_path().string() + "\n"), std::string::npos);
  // The log line shows the parsed value written out again, which is why the reply's line breaks
  // are gone.
  EXPECT_NE(log_.text().find("pick points [{'mat': [[0, -1, 0, 0], [1, 0, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]], "
                             "'score': 0.9}]\n"),
            std::string::npos)
      << log_.text();
  EXPECT_EQ(traces_.str(), "");
}

TEST_F(VisionTest, SplitAndLateRepliesAreJoinedWhilePending) {
  listen();
  detect(transform(0, 0, 0));
  const std::string text = "[{'mat': " + mat_text(0.25, 0, 0) + "}]";
  for (int i = 0; i < 5; ++i) {
    // A step with nothing to read must return without blocking and must not take the silence for
    // the end of the reply.
    EXPECT_FALSE(tick()) << "pending before any byte";
    EXPECT_EQ(result(), "(None, [])");
  }
  // The first 10 bytes end just inside the matrix, so neither part can be parsed alone.
  reply(text.substr(0, 10));
  EXPECT_FALSE(tick());
  EXPECT_FALSE(tick());
  reply(text.substr(10));
  // The text is complete by now, but more could follow, so the detection stays pending until the
  // peer closes.
  EXPECT_FALSE(tick());
  EXPECT_EQ(result(), "(None, [])") << "no end of stream yet";
  close_peer();
  drain();
  EXPECT_EQ(result(), "(None, [0.25, 0.0, 0.0, 0.0, 0.0, 0.0])");
}

TEST_F(VisionTest, ReadsAtMostOneChunkPerTick) {
  listen();
  detect(transform(0, 0, 0));
  std::string text = "[{'mat': " + mat_text(0, 0, 0) + ", 'pad': '";
  // The padding makes up the length: 3 is taken off for the closing quote, brace and bracket, so
  // the whole text is exactly 2500 bytes.
  text += std::string(2500 - text.size() - 3, 'x') + "'}]";
  ASSERT_EQ(text.size(), 2500u);
  reply(text);
  close_peer();
  EXPECT_EQ(drain(), 4) << "1024, 1024 and 452 bytes, then the end of the stream";
  EXPECT_EQ(result(), "(None, [0.0, 0.0, 0.0, 0.0, 0.0, 0.0])");
}

TEST_F(VisionTest, TheChannelsIdleRunsOneStepAndAnswersWhetherNoneWasPending) {
  listen();
  detect(transform(0, 0, 0));
  std::string text = "[{'mat': " + mat_text(0, 0, 0) + ", 'pad': '";
  text += std::string(2500 - text.size() - 3, 'x') + "'}]";
  reply(text);
  close_peer();
  const ops::Operation* idle = vision_.operations().find("idle");
  ASSERT_NE(idle, nullptr);
  // The comparison is with a boolean true, so an operation that answers anything else counts as
  // not idle.
  const auto poll = [&] { return idle->run(vision_, ops::Arguments{}) == Value(true); };
  // The fourth poll finds the end of the stream and finishes the work, yet answers false because a
  // step was pending when it began. The result is already there, and the next poll is the first to
  // answer true.
  for (int i = 1; i <= 4; ++i) EXPECT_FALSE(poll()) << "poll " << i << ": 1024, 1024, 452 bytes, then the end";
  EXPECT_EQ(result(), "(None, [0.0, 0.0, 0.0, 0.0, 0.0, 0.0])");
  EXPECT_TRUE(poll());
  EXPECT_TRUE(vision_.idle());
}

TEST_F(VisionTest, RepliesWithoutAUsablePickPoint) {
  struct Case {
    std::string reply;
    std::string result;
    bool logged;  // the "pick points" line
    bool traced;  // a trace on standard error
  };
  // Whether the reply was logged tells the two kinds of failure apart: text that does not parse is
  // not logged, while a value that parses but has no usable matrix is. The number 1e999 parses and
  // is refused afterwards, as it is too large for a finite double.
  const Case cases[] = {
      {"[{'mat': ", "('failed',)", false, true},  // does not parse
      {"", "('failed',)", false, true},
      {"[]", "('failed',)", true, true},
      {"[{'score': 1}]", "('failed',)", true, true},
      {"[{'mat': [[1, 0], [0, 1]]}]", "('failed',)", true, true},
      {"{'mat': " + mat_text(0, 0, 0) + "}", "('failed',)", true, true},
      {"[{'mat': [[1, 0, 0, 1e999], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]}]", "('failed',)", true, true},
      {"['\xff']", "('failed',)", false, true},  // not UTF-8
  };
  listen();
  for (const Case& c : cases) {
    // The log keeps growing over the cases, so the search starts where this case begins; the trace
    // stream can simply be emptied.
    const std::size_t log_before = log_.text().size();
    traces_.str("");
    detect(transform(0, 0, 0));
    reply(c.reply);
    close_peer();
    drain();
    EXPECT_EQ(result(), c.result) << c.reply;
    EXPECT_EQ(log_.text().find("pick points", log_before) != std::string::npos, c.logged) << c.reply;
    EXPECT_EQ(!traces_.str().empty(), c.traced) << c.reply;
  }
  traces_.str("");
  detect(transform(0, 0, 0));
  reply("[{'mat': ");
  close_peer();
  drain();
  EXPECT_NE(traces_.str().find("does not parse"), std::string::npos) << traces_.str();
}

TEST_F(VisionTest, ALongReplyIsTakenInLinearlyUpToItsCap) {
  listen();
  detect(transform(0, 0, 0));
  // The service writes from a thread while the plugin is ticked: more than the cap, never ending.
  std::thread service([fd = peer_.get()] {
    const std::string chunk(1 << 16, ' ');
    for (std::size_t sent = 0; sent <= Vision::max_reply_bytes + chunk.size();) {
      // The plugin closes its end once the reply passes the cap. MSG_NOSIGNAL turns the next send
      // into an error, which ends the loop, instead of a SIGPIPE that would kill the test.
      const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += std::size_t(n);
    }
  });
  // The limit is very high because many ticks may find nothing to read while the thread is still
  // writing.
  const int polls = drain(1 << 28);
  service.join();
  EXPECT_TRUE(vision_.idle());
  // At most one chunk is read per tick, so reaching the cap takes at least max_reply_bytes /
  // max_receive ticks.
  EXPECT_GT(polls, int(Vision::max_reply_bytes / Vision::max_receive));
  EXPECT_EQ(result(), "('failed',)");
  EXPECT_NE(traces_.str().find("longer than 1048576 bytes"), std::string::npos) << traces_.str();
}

TEST_F(VisionTest, NoListenerFailsTheSignalAfterTheLogLine) {
  ops::Arguments args;
  args.positional = {transform(0, 0, 0)};
  // A result is planted first, so the test can see that a signal which fails to connect leaves the
  // earlier one as it was.
  testing::set_stale_result(vision_, Value::tuple({Value(), Value("earlier")}));
  EXPECT_THROW(vision_.signal_detect(args), net::PeerError);
  EXPECT_EQ(log_.text(), "detect sock path " + vision_.socket_path().string() + "\n");
  EXPECT_EQ(result(), "(None, 'earlier')");
  EXPECT_TRUE(vision_.idle());
}

TEST_F(VisionTest, ANewDetectionOrACancelDropsThePendingOne) {
  listen();
  detect(transform(0, 0, 0));
  // Moving the descriptor out keeps the test's end open when detect() assigns the next one, so an
  // end of stream seen on it must come from the plugin.
  net::UniqueFd first = std::move(peer_);
  detect(transform(0, 0, 0));
  char byte = 0;
  // A return of 0 is the end of the stream. Were the connection still open without data, the call
  // would give -1 at once because of MSG_DONTWAIT.
  EXPECT_EQ(::recv(first.get(), &byte, 1, MSG_DONTWAIT), 0) << "the first connection was closed";
  reply("[{'mat': " + mat_text(0, 0, 2) + "}]");
  close_peer();
  drain();
  EXPECT_EQ(result(), "(None, [0.0, 0.0, 2.0, 0.0, 0.0, 0.0])");

  detect(transform(0, 0, 0));
  EXPECT_FALSE(vision_.idle());
  vision_.cancel();
  EXPECT_TRUE(vision_.idle());
  EXPECT_EQ(::recv(peer_.get(), &byte, 1, MSG_DONTWAIT), 0);
  EXPECT_EQ(result(), "(None, [])") << "a cancel leaves the result as it is";
}

TEST_F(VisionTest, EyeToHandIsTheOnePositionalValueOrItsKeyword) {
  ops::Arguments none;
  EXPECT_THROW(vision_.signal_detect(none), std::invalid_argument);
  ops::Arguments two;
  two.positional = {transform(0, 0, 0), transform(0, 0, 0)};
  EXPECT_THROW(vision_.signal_check(two), std::invalid_argument);
  ops::Arguments not_a_matrix;
  // Six numbers form a pose, not a matrix of 4 x 4, and are refused.
  not_a_matrix.positional = {Value::list({0.1, 0.2, 0.3, 0.0, 0.0, 0.0})};
  EXPECT_THROW(vision_.signal_detect(not_a_matrix), std::invalid_argument);
  EXPECT_EQ(log_.text(), "") << "nothing is asked of the service before the arguments hold";
  ops::Arguments by_keyword;
  by_keyword.keywords.as_record().set("eye_to_hand_transform", transform(1, 2, 3));
  // The point is given relative to the camera, so (1, 2, 3) and (0, 0, 1) add up to (1, 2, 4) when
  // neither is turned.
  by_keyword.keywords.as_record().set("pick_points", Value::list({transform(0, 0, 1)}));
  vision_.signal_check(by_keyword);
  EXPECT_EQ(result(), "(None, [1.0, 2.0, 4.0, 0.0, 0.0, 0.0])");
}

TEST_F(VisionTest, CheckTakesTheListedPointsInTurnFromTheSharedList) {
  const Value document = Value(Record{{"pick_points", Value::list({transform(0, 0, 1), transform(0, 0, 2)})}});
  ops::Arguments args;
  args.positional = {transform(1, 0, 0)};
  // The keyword shares its list with the document, so each point the check takes also disappears
  // from there, as the next lines show.
  args.keywords.as_record().set("pick_points", document.as_record().at("pick_points"));
  vision_.signal_check(args);
  EXPECT_EQ(result(), "(None, [1.0, 0.0, 1.0, 0.0, 0.0, 0.0])");
  EXPECT_EQ(to_literal(document), "{'pick_points': [" + mat_text(0, 0, 2) + "]}");
  vision_.signal_check(args);
  EXPECT_EQ(result(), "(None, [1.0, 0.0, 2.0, 0.0, 0.0, 0.0])");
  EXPECT_EQ(to_literal(document), "{'pick_points': []}");
  // An empty list is a failed check, not an error in the call, so the signal returns normally.
  vision_.signal_check(args);
  EXPECT_EQ(result(), "('failed',)");
  EXPECT_TRUE(vision_.idle()) << "check queues nothing";

  ops::Arguments without;
  without.positional = {transform(0, 0, 0)};
  EXPECT_THROW(vision_.signal_check(without), std::invalid_argument);
  // A missing list throws instead, and the result is no longer the earlier failure but an empty
  // one.
  EXPECT_EQ(result(), "(None, ())");
}

}  // namespace
}  // namespace vantorel::plugins
