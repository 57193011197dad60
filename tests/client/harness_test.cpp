/*
 * Checks the client library and the process harness against the fake server: replies, limits,
 * time-outs and the server's end. Replies carry no mark of the line they answer, so the stream
 * stays in step only while each call takes exactly the bytes its line produces. The line counter
 * in JSON replies and the byte pattern in frames make a slip visible. A server takes a single
 * client, so a test connects to it once.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/server_process.h"
#include "support/test_client.h"
#include "value/json.h"

namespace vantorel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // Has to match the fake server's frames byte for byte. A period of 251 does not divide block
  // sizes: a lost block of 1024 bytes shifts the pattern by 20, where a period of 256 would hide
  // the gap.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

Value line_record(int number) { return Record{{"line", number}}; }

// Large enough that a frame takes several receives.
constexpr int kWidth = 320, kHeight = 240;
// 320 * 240 * 4 = 307200 bytes.
constexpr std::size_t kFrameBytes = kWidth * kHeight * 4;

const ServerArgs kFakeArgs{.width = kWidth, .height = kHeight, .scene_path = "cells/cell.json", .data_dir = "data", .tmp_dir = {}};

class FakeServer : public ::testing::Test {
 protected:
  ServerProcess server{VANTOREL_FAKE_SERVER, kFakeArgs};
};

TEST_F(FakeServer, EachCallReadsExactlyItsReply) {
  Client client(server);
  client.command("scene.rotate(10, 4)");
  EXPECT_EQ(client.json("scene.get_profile()"), line_record(2));
  EXPECT_EQ(client.frame("scene.rtt()"), pattern(kFrameBytes));
  EXPECT_EQ(client.json("scene.active_objs_by_name['c'].get_pos()"), line_record(4));
  // A byte left over here would be taken for the start of the next reply.
  EXPECT_EQ(client.connection().read_available(50ms), "");
  // Asking for JSON from a line that yields a frame is the caller's mistake, hence a logic_error
  // and not a connection error.
  EXPECT_THROW(client.json("scene.rtt()"), std::logic_error);
}

TEST_F(FakeServer, ObjectCaptureSizeComesFromTheCameraRecord) {
  Client client(server);
  // The capture is bare bytes, so the client first asks for the camera's properties(), learns 4 x
  // 3 and then reads two buffers of 4 * 3 * 4 = 48 bytes.
  const client::Reply reply = client.call("scene.active_objs_by_name['cam'].rtt()");
  EXPECT_EQ(reply.kind, client::ReplyKind::object_capture);
  EXPECT_EQ(reply.image.width, 4);
  EXPECT_EQ(reply.image.height, 3);
  EXPECT_EQ(reply.buffers, std::vector<std::string>(2, pattern(4 * 3 * 4)));
  EXPECT_EQ(client.json("scene.get_profile()"), line_record(3));  // after properties() and rtt()
}

TEST_F(FakeServer, RepliesToLinesSentTogetherArriveInOrder) {
  Client client(server);
  client.connection().send("scene.get_profile()\nscene.rtt()\nscene.get_profile()\n");
  EXPECT_EQ(parse_json(client.connection().read_line(5s)), line_record(1));
  EXPECT_EQ(client.connection().read_exact(kFrameBytes, 5s), pattern(kFrameBytes));
  EXPECT_EQ(parse_json(client.connection().read_line(5s)), line_record(3));
}

TEST_F(FakeServer, ClosingTheClientEndsTheServerInOrder) {
  {
    // The inner scope closes the connection. The server stays until then, so wait_exit() with the
    // client still alive would run out of time.
    Client client(server);
    // Only the last part of cells/cell.json goes into the socket's name.
    EXPECT_EQ(server.socket_path(), server.work_dir() / "tmp" / "cell.json.sock");
  }
  EXPECT_EQ(server.wait_exit(10s), 0);
  EXPECT_THAT(server.stdout_lines(),
              ::testing::ElementsAre("Serving on " + server.socket_path().string(), "vantorel exit!"));
}

TEST_F(FakeServer, AServerThatEndsItsServiceIsSeenAsClosed) {
  Client client(server);
  EXPECT_THROW(client.json("scene.active_objs_by_name['missing'].get_pos()"), client::ConnectionClosed);
  EXPECT_TRUE(client.wait_closed(0ms));
  // A command awaits no reply, but it must fail as well and not vanish unnoticed.
  EXPECT_THROW(client.command("scene.rotate(1, 1)"), client::ConnectionClosed);
  EXPECT_EQ(server.wait_exit(10s), 0);
  EXPECT_THAT(server.stderr_text(), HasSubstr("no object named 'missing'"));
}

TEST(Harness, StartFailuresReportStatusAndOutput) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* stdout_has;
    const char* stderr_has;
  };
  // With four arguments, one too few, the program prints its usage and exits with 0, so the status
  // alone does not show that no socket will come. The word 'wide' is no integer and gives 1.
  const Case cases[] = {
      {{"8", "4", "cell.json", "data"}, 0, "Useage: program <width>", ""},
      {{"wide", "4", "cell.json", "data", "tmp"}, 1, "", "'wide'"},
  };
  for (const Case& c : cases) {
    ServerProcess server(VANTOREL_FAKE_SERVER, c.args);
    EXPECT_THROW(server.wait_serving(10s), std::runtime_error);
    EXPECT_EQ(server.wait_exit(10s), c.status);
    EXPECT_THAT(server.stdout_text(), HasSubstr(c.stdout_has));
    EXPECT_THAT(server.stderr_text(), HasSubstr(c.stderr_has));
  }
}

TEST(Harness, WaitsAreBounded) {
  TempDir dir;
  try {
    client::Connection::connect(dir.path() / "none.sock", 100ms);
    FAIL() << "connected to a socket that does not exist";
  } catch (const client::ConnectionError& e) {
    EXPECT_THAT(e.what(), HasSubstr("none.sock"));
  }

  Process silent("/bin/sleep", {"30"}, dir.path());
  // nullopt means still running, which differs from an exit with 0.
  EXPECT_EQ(silent.wait_exit(50ms), std::nullopt);
}

TEST(FakeServerLimits, RepliesLargerThanTheLimitsFailNamingThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"scene.active_objs_by_name['endless'].get_pos()", "longer than the 1048576 bytes a client reads for one reply"},
      {"scene.active_objs_by_name['huge'].rtt()", "more than the 16777216 pixels a camera sends"},
  };
  for (const auto& [line, message] : cases) {
    ServerProcess server(VANTOREL_FAKE_SERVER, kFakeArgs);
    // The line limit is lowered to 2^20 = 1048576 bytes, which the endless reply soon passes. The
    // camera limit is separate: 16384 * 16384 pixels are 16 times the 16777216 allowed.
    const client::ClientOptions options{server.viewport(), 10s, std::size_t(1) << 20};
    client::Client client = client::Client::connect(server.wait_serving(), options, 10s);
    try {
      client.call(line);
      ADD_FAILURE() << line << " was read";
    } catch (const client::ReplyTooLarge& e) {
      EXPECT_THAT(e.what(), HasSubstr(message));
      EXPECT_THAT(e.what(), HasSubstr(line));
    } catch (const std::exception& e) {
      ADD_FAILURE() << line << ": " << e.what();
    }
  }
  EXPECT_EQ(client::ClientOptions{}.max_reply_line, client::kMaxReplyLine);
  EXPECT_EQ(client::kMaxReplyLine, std::size_t(256) << 20);
}

TEST_F(FakeServer, AReplyThatDoesNotComeTimesOut) {
  Client client(server);
  client.command("scene.rotate(1, 1)");
  EXPECT_THROW(client.connection().read_line(100ms), client::ReplyTimeout);
}

}  // namespace
}  // namespace vantorel::test
