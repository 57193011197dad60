/*
 * Checks the time limits, stop flag and error kinds of the stream class, mostly over a connected
 * socket pair whose other end the test drives by hand. Two limits work side by side: a wait that
 * restarts when bytes arrive, and a deadline for a whole exchange that does not. A silent peer, a
 * closed peer and a requested stop must each raise their own exception. Listener and connect are
 * tried with real socket files.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "net/listener.h"
#include "net/unix_stream.h"

namespace vantorel::net {
namespace {

using namespace std::chrono_literals;

// near is the stream under test; far stays a bare descriptor, so a test can write single bytes,
// stay silent or close it.
struct Pair {
  UnixStream near;
  UniqueFd far;
};

Pair connected_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
  return {UnixStream(UniqueFd(fds[0])), UniqueFd(fds[1])};
}

// A short write counts as a failure. ASSERT_EQ returns from this helper alone, so the calling test
// carries on after it.
void write_far(const UniqueFd& fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(UnixStream, ReceiveExactEndsOnAStallButNotOnSteadyProgress) {
  auto [stream, far] = connected_pair();
  {
    // A gap is a quarter of the wait allowed without a byte, so that a writer scheduled late on a
    // busy machine still comes in time; the whole takes twice that wait. Joined however the
    // receive ends.
    std::jthread trickle([&far = far] {  // named: older compilers do not capture structured bindings
      for (int i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(150ms);
        write_far(far, "ab");
      }
    });
    std::string got(16, '\0');
    // If 600 ms limited the whole receive, it would run out after about four of the eight writes.
    // It passes because each arrival starts the wait afresh.
    stream.receive_exact(got.data(), got.size(), 600ms);
    EXPECT_EQ(got, "abababababababab");
  }

  // Three bytes arrive and two never do; the error must report how far the receive got.
  write_far(far, "xyz");
  std::string more(5, '\0');
  try {
    stream.receive_exact(more.data(), more.size(), 50ms);
    ADD_FAILURE() << "a silent peer must end the wait";
  } catch (const PeerTimeout& e) {
    EXPECT_NE(std::string(e.what()).find("3 of 5 bytes"), std::string::npos) << e.what();
  }
}

TEST(UnixStream, AnExchangeEndsAtItsDeadlineHoweverSteadilyBytesCome) {
  auto [stream, far] = connected_pair();
  std::atomic<bool> stop_writing = false;
  std::thread trickle([&far = far, &stop_writing] {
    while (!stop_writing) {
      ::send(far.get(), "a", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(10ms);
    }
  });
  // The 1000 ms wait keeps restarting with a byte every 10 ms, so the 200 ms bound is what has to
  // end the receive.
  stream.bound_exchange(Clock::now() + 200ms);
  std::string got(1000, '\0');
  EXPECT_THROW(stream.receive_exact(got.data(), got.size(), 1000ms), PeerTimeout) << "10 s of steady bytes";
  // The thread must be told to stop and then joined, since destroying a std::thread that is still
  // joinable terminates the program.
  stop_writing = true;
  trickle.join();
}

TEST(UnixStream, AStopFlagEndsEveryWaitAndAStopSetBeforehandIsNotMissed) {
  auto [stream, far] = connected_pair();
  volatile std::sig_atomic_t stop = 0;
  // With no deadline and waits of 60 s, the flag is what must end the calls. It is set by a thread
  // and no signal is delivered, so no system call gets interrupted: the wait has to look at the
  // flag by itself.
  stream.bound_exchange(Clock::time_point::max(), &stop);
  std::thread signal([&stop] {
    std::this_thread::sleep_for(100ms);
    stop = SIGTERM;
  });
  char byte;
  EXPECT_THROW(stream.receive_exact(&byte, 1, 60'000ms), PeerInterrupted);
  signal.join();
  // The flag is still set, so the send must notice it although nothing changes during the call.
  EXPECT_THROW(stream.send_all(std::string(16 << 20, 'x'), 60'000ms), PeerInterrupted);

  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("vantorel_net_stop_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Listener listener((dir / "s.sock").string());
  listener.listen(1);
  EXPECT_EQ(listener.accept(&stop), -1) << "no client and a stop already asked for";
  std::filesystem::remove_all(dir);
}

TEST(UnixStream, ClosedPeerAndNonBlockingReceive) {
  auto [stream, far] = connected_pair();
  char buffer[8];
  // Three outcomes are kept apart: no value when nothing has arrived, a count that may be below
  // the buffer size, and 0 once the peer has closed.
  EXPECT_FALSE(stream.receive_some(buffer, sizeof buffer, 0ms).has_value()) << "nothing there, no wait";
  write_far(far, "hi");
  EXPECT_EQ(stream.receive_some(buffer, sizeof buffer, 0ms), std::optional<std::size_t>(2));
  far.reset();
  EXPECT_EQ(stream.receive_some(buffer, sizeof buffer, 1000ms), std::optional<std::size_t>(0));
  EXPECT_THROW(stream.receive_exact(buffer, 1, 1000ms), PeerClosed);
  // Writing to a closed socket raises SIGPIPE by default, which would kill the process; it has to
  // surface as an exception.
  EXPECT_THROW(stream.send_all("late", 100ms), PeerClosed);
}

TEST(UnixStream, SendToAPeerThatStopsReadingEndsOnAStall) {
  auto [stream, far] = connected_pair();
  // 16 MiB is far more than the socket buffers normally hold, so the send gets stuck. far stays
  // open, which makes this a timeout and not a closed peer.
  const std::string big(16 << 20, 'x');
  EXPECT_THROW(stream.send_all(big, 50ms), PeerTimeout);
}

TEST(UnixStream, ConnectWaitsForTheListenerWithinItsPatience) {
  const auto dir = std::filesystem::temp_directory_path() / ("vantorel_net_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "peer.sock").string();
  // Nothing listens at the path, so the attempt must give up once its 30 ms are over.
  EXPECT_THROW(UnixStream::connect(path, 30ms), PeerError);

  // The listener appears about 50 ms after the thread starts, so a connect begun before that has
  // to keep trying until the path accepts it.
  std::thread late([&path] {
    std::this_thread::sleep_for(50ms);
    Listener listener(path);
    listener.listen(1);
    UniqueFd accepted(listener.accept());
    write_far(accepted, "ok");
    std::this_thread::sleep_for(50ms);
  });
  UnixStream stream = UnixStream::connect(path, 2000ms);
  std::string got(2, '\0');
  stream.receive_exact(got.data(), 2, 2000ms);
  late.join();
  EXPECT_EQ(got, "ok");
  // A Unix socket address holds 108 bytes of path on Linux, so a 200-character name cannot fit.
  EXPECT_THROW(UnixStream::connect(dir / std::string(200, 'n'), 10ms), PeerError) << "too long for an address";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantorel::net
