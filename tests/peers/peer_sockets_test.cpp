// The example peers' listening sockets: a socket where something answers is never taken over, a
// stale one is replaced, and a stalled client holds a peer only for its timeout.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "peer_fixture.h"
#include "support/server_process.h"
#include "support/test_client.h"

namespace vantorel::test {
namespace {

// Leaves a socket file at `path` that nobody listens on, as a killed peer leaves it.
void make_stale_socket(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying at most one byte less than the array leaves the last zero from the initialisation in
  // place, so the path stays terminated even when it is cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // Closing a bound Unix socket does not remove its file. The descriptor goes at the end of this
  // function and the file stays, with nothing behind it to accept a connection.
  const net::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
}

TEST(PeerSockets, NoPeerTakesOverTheSocketOfAServerWaitingForItsClient) {
  TempDir work("vantorel-peer-live");
  ServerProcess server(VANTOREL_SERVER_BIN, std::vector<std::string>{"64", "48", "",
                                                                     std::string(VANTOREL_FIXTURES) + "/scene_data",
                                                                     (work.path() / "tmp").string()});
  const fs::path socket = server.wait_serving();
  // Each peer is pointed at the server's own path. It has to notice the server and give up with 1
  // before it removes or binds anything there.
  for (const PeerLine& line : peer_lines(socket, work.path() / "out")) {
    Process peer(line.binary, line.args, work.path());
    EXPECT_EQ(peer.wait_exit(10s), 1) << line.name();
    EXPECT_THAT(peer.stderr_text(), HasSubstr("something answers on " + socket.string())) << line.name();
  }
  // Nobody connected to look: the server still has its one client to come, and serves it.
  Client client(socket, {64, 48});
  // An answer here shows that the three refused peers did not use up the server's single client.
  EXPECT_EQ(client.json("scene.get_active_obj_properties()"), Value::record());
  client.close();
  EXPECT_EQ(server.wait_exit(20s), 0);
}

TEST(PeerSockets, APeerListeningAtARelativePathIsFoundByConnecting) {
  TempDir dir("vantorel-peer-live");
  fs::create_directories(dir.path() / "elsewhere");
  // This peer binds a path relative to its working directory, while the others below run in
  // another directory and name the same socket by its full path. Comparing the names would not
  // match them, so the listener has to be found by connecting.
  Process first(VANTOREL_DETECT_BIN, {"--socket", "detect.sock"}, dir.path());
  ASSERT_TRUE(wait_listening(first)) << first.stderr_text();
  for (const PeerLine& line : peer_lines(dir.path() / "detect.sock", dir.path() / "out")) {
    Process peer(line.binary, line.args, dir.path() / "elsewhere");
    EXPECT_EQ(peer.wait_exit(10s), 1) << line.name();
    EXPECT_THAT(peer.stderr_text(), HasSubstr("something answers on")) << line.name();
  }
  // The first peer has been probed three times by now and must still serve. Started without points
  // or a depth file, it answers with an empty list.
  EXPECT_EQ(read_reply(dir.path() / "detect.sock"), "[]");
}

TEST(PeerSockets, AStaleSocketIsReplacedAnyOtherFileIsLeftAloneAndAStopRemovesTheSocket) {
  // The paths are relative, so each peer works inside the fresh directory made for its round.
  for (const PeerLine& line : peer_lines("peer.sock", "out")) {
    TempDir dir("vantorel-peer-stale");
    make_stale_socket(dir.path() / "peer.sock");
    {
      // The inner scope ends this process before the same path is given an ordinary file below.
      Process peer(line.binary, line.args, dir.path());
      ASSERT_TRUE(wait_listening(peer)) << line.name() << ": " << peer.stderr_text();
      // No client is connected, so a single stop is enough for a normal exit with 0 and the
      // removal of the socket file.
      peer.send_signal(SIGTERM);
      EXPECT_EQ(peer.wait_exit(10s), 0) << line.name();
      EXPECT_FALSE(fs::exists(dir.path() / "peer.sock")) << line.name();
    }
    dir.write_file("peer.sock", "notes");
    Process peer(line.binary, line.args, dir.path());
    EXPECT_EQ(peer.wait_exit(10s), 1) << line.name();
    EXPECT_THAT(peer.stderr_text(), HasSubstr("peer.sock exists and is not a socket")) << line.name();
    // Refusing to start is not enough: the file's contents must also be untouched.
    EXPECT_EQ(read_file(dir.path() / "peer.sock"), "notes");
  }
}

TEST(PeerSockets, AStalledClientHoldsAPeerOnlyForItsTimeout) {
  TempDir dir("vantorel-peer-stall");
  const fs::path frames = dir.path() / "frames.sock", captures = dir.path() / "captures.sock";
  // A frame of 5.5 MB: more than a socket holds for a reader that never reads.
  Process source(VANTOREL_CAMERA_SOURCE_BIN, {frames.string(), "--pattern", "1024x768", "--timeout", "1", "--count", "2"},
                 dir.path());
  ASSERT_TRUE(wait_listening(source)) << source.stderr_text();
  // Connecting first puts this client at the head of the queue. The source is stuck on it for its
  // timeout of 1 s and then turns to the client made by read_reply().
  net::UnixStream deaf = net::UnixStream::connect(frames, 5s);
  // The second client gets a whole frame: 8 + 7 * 786432 = 5505032 bytes.
  EXPECT_EQ(read_reply(frames).size(), 8u + 7u * 1024u * 768u);
  // The undelivered frame counts towards the 2 as well, otherwise the source would still be
  // waiting for a client.
  EXPECT_EQ(source.wait_exit(10s), 0);
  EXPECT_THAT(source.stderr_text(), HasSubstr("frame 1 not delivered"));

  Process sink(VANTOREL_CAPTURE_SINK_BIN, {captures.string(), (dir.path() / "out").string(), "--width", "4",
                                           "--height", "2", "--timeout", "1", "--count", "1"},
               dir.path());
  ASSERT_TRUE(wait_listening(sink)) << sink.stderr_text();
  net::UnixStream idle = net::UnixStream::connect(captures, 5s);  // sends nothing and stays
  net::UnixStream writer = net::UnixStream::connect(captures, 5s);
  // The sink is still busy with the idle client, so these 64 bytes wait in the socket until its
  // turn comes. They can be sent and the connection closed before the sink reads them.
  writer.send_all(std::string(64, '\x01'), 5s);
  writer.close();
  // Unlike the source's frames, a dropped capture does not count: the sink goes on to the writer,
  // stores that as number 1 and then ends.
  EXPECT_EQ(sink.wait_exit(10s), 0);
  EXPECT_THAT(sink.stderr_text(), HasSubstr("a capture did not arrive within 1 s (0 of 64 bytes came); dropped"));
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "capture-0001-depth.f32"));
}

TEST(PeerSockets, AStopWaitsForTheExchangeInHandAndASecondStopEndsThePeerAtOnce) {
  TempDir dir("vantorel-peer-stop");
  const fs::path frames = dir.path() / "frames.sock";
  // The long timeout keeps the source from giving up on the slow client during the test, so an
  // early exit could not be mistaken for the effect of a signal.
  Process source(VANTOREL_CAMERA_SOURCE_BIN, {frames.string(), "--pattern", "1024x768", "--timeout", "600"}, dir.path());
  ASSERT_TRUE(wait_listening(source)) << source.stderr_text();
  net::UnixStream slow = net::UnixStream::connect(frames, 5s);
  char first = 0;
  slow.receive_exact(&first, 1, 10s);  // the source is sending now, and the rest of the frame waits
  source.send_signal(SIGTERM);
  // An empty result means the process was still running after 500 ms.
  EXPECT_FALSE(source.wait_exit(500ms).has_value()) << "the first stop lets the frame in hand finish";
  source.send_signal(SIGTERM);
  // SIGTERM is 15, so the status is 143, the value shells report for a process ended by that
  // signal.
  EXPECT_EQ(source.wait_exit(10s), 128 + SIGTERM);
}

}  // namespace
}  // namespace vantorel::test
