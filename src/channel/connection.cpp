/*
 * Moves bytes over one client socket without ever blocking inside a receive or send. A receive
 * takes what is there and returns; a write or a wait for input sleeps in bounded polls and looks
 * at the signal number before each round. A reset or broken pipe met while receiving or writing
 * becomes ConnectionLost, and other socket failures become std::system_error, so a caller can tell
 * a client that left from a real fault.
 */
#include "channel/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

namespace vantorel::channel {
namespace {

bool peer_gone(int err) { return err == ECONNRESET || err == EPIPE; }

// How often a blocking wait looks whether a signal asked the service to end, in milliseconds.
constexpr int kSignalCheck = 250;

}  // namespace

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

// One call takes at most 4096 bytes, whatever max_bytes allows. max_bytes must be above zero,
// because a recv of zero bytes can return 0, which here means Closed.
Connection::Received Connection::receive(std::string& out, std::size_t max_bytes) {
  char buf[4096];
  const std::size_t want = max_bytes < sizeof buf ? max_bytes : sizeof buf;
  while (true) {
    const ssize_t n = ::recv(fd_, buf, want, MSG_DONTWAIT);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      return Received::Data;
    }
    if (n == 0) return Received::Closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Received::Nothing;
    if (peer_gone(errno)) throw ConnectionLost("client connection lost");
    throw std::system_error(errno, std::generic_category(), "receive from the client");
  }
}

void Connection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // Checked before each send, even when the client could take more. Bytes already sent stay
    // sent, so the client may hold half a reply.
    if (signal_) throw Interrupted("a reply write gave up on a signal, " + std::to_string(bytes.size()) + " bytes unsent");
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; otherwise SIGPIPE would by default
    // kill the process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, kSignalCheck);  // bounded, so a signal just before the wait is seen soon
      continue;
    }
    if (errno == EINTR) continue;
    if (peer_gone(errno)) throw ConnectionLost("client connection lost");
    throw std::system_error(errno, std::generic_category(), "write to the client");
  }
}

bool Connection::wait_readable(std::chrono::nanoseconds limit) {
  using Clock = std::chrono::steady_clock;
  const bool forever = limit == std::chrono::nanoseconds::max();
  // Adding the largest duration to the current time would overflow, so an endless wait gets no
  // computed deadline.
  const Clock::time_point deadline = forever ? Clock::time_point::max() : Clock::now() + limit;
  pollfd p{fd_, POLLIN, 0};
  while (!signal_) {
    // Bounded slices, so that a signal that arrives just before a slice is seen soon.
    std::chrono::nanoseconds slice = std::chrono::milliseconds(kSignalCheck);
    // The last slice shrinks to the time left: a limit of 600 ms waits about 250, 250 and 100 ms.
    // A limit of zero or less returns false without polling, even when input is waiting.
    if (!forever) slice = std::min(slice, std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()));
    if (slice <= std::chrono::nanoseconds::zero()) return false;
    const timespec ts{static_cast<time_t>(slice.count() / 1'000'000'000), static_cast<long>(slice.count() % 1'000'000'000)};
    const int ready = ::ppoll(&p, 1, &ts, nullptr);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "wait for the client");
  }
  return false;
}

bool Connection::client_left() const {
  pollfd p{fd_, POLLRDHUP, 0};
  // poll reports POLLHUP and POLLERR without being asked for them.
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace vantorel::channel
