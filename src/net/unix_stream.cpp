/*
 * Connects to a Unix stream socket and moves bytes over it. Sending and receiving share one
 * scheme: wait_for polls until the socket is ready, a non-blocking call then moves what it can,
 * and the loop goes round for the rest. The stall limit starts afresh on each wait, whereas the
 * deadline and stop flag set through bound_exchange persist across calls. Connecting has its own
 * limit, since no stream object exists yet to hold a deadline.
 */
#include "net/unix_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

namespace vantorel::net {
namespace {

// A wait polls in slices no longer than this, so that a stop flag set just before it began is
// seen soon.
constexpr Millis kStopCheck{100};

std::string reason(int err) { return std::strerror(err); }

bool retryable_connect_error(int err) {
  // No socket file yet, nobody listening yet, or a full backlog.
  return err == ENOENT || err == ECONNREFUSED || err == EAGAIN || err == EINTR;
}

bool peer_gone(int err) { return err == EPIPE || err == ECONNRESET; }

}  // namespace

sockaddr_un unix_address(const std::filesystem::path& path) {
  check_socket_path(path);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed address supplies the terminator; the length check above guarantees room for it.
  std::memcpy(address.sun_path, path.native().data(), path.native().size());
  return address;
}

void check_socket_path(const std::filesystem::path& path) {
  if (path.native().size() >= sizeof(sockaddr_un::sun_path))
    throw PeerError("socket path too long for a Unix socket address (" + std::to_string(path.native().size()) +
                    " bytes): " + path.string());
}

UnixStream UnixStream::connect(const std::filesystem::path& path, Millis patience) {
  const sockaddr_un address = unix_address(path);
  const auto deadline = Clock::now() + patience;
  for (;;) {
    // Non-blocking, so that a listener whose backlog is full (one that accepts late) makes the
    // connect fail with EAGAIN and be retried within the patience instead of blocking.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) throw PeerError("cannot create a Unix socket: " + reason(errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
      return UnixStream(std::move(fd));
    }
    const int err = errno;
    // Tested after the attempt, so even zero patience gives the connect one try.
    if (!retryable_connect_error(err) || Clock::now() >= deadline)
      throw PeerError("cannot connect to " + path.string() + " within " + std::to_string(patience.count()) +
                      " ms: " + reason(err));
    std::this_thread::sleep_for(std::min(Millis(10), patience));
  }
}

bool UnixStream::wait_for(short events, Millis wait) const {
  if (!fd_.valid()) throw PeerError("the connection is closed");
  const auto start = Clock::now();
  // The earlier limit wins, and a negative wait leaves only deadline_: a wait of 500 ms with 200
  // ms to the deadline ends after 200.
  const auto until = wait >= Millis(0) && start + wait < deadline_ ? start + wait : deadline_;
  pollfd p{fd_.get(), events, 0};
  for (;;) {
    if (stop_ && *stop_) throw PeerInterrupted("a signal asked the process to end while it waited on a peer");
    const auto now = Clock::now();
    if (now >= deadline_) throw PeerTimeout("the exchange with the peer ran past its deadline");
    // Rounded up, so that a remaining 0.4 ms polls for 1 ms instead of spinning with 0.
    const auto left = std::chrono::ceil<Millis>(until - now).count();
    // With a stop flag, 350 ms left is polled as about 100, 100, 100 and 50; an empty slice goes
    // round again, and only the last one counts as the end of the wait.
    const bool slice = stop_ != nullptr && left > kStopCheck.count();
    // poll takes a negative timeout as endless, hence the floor at 0 for a limit already passed.
    const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(slice ? kStopCheck.count() : left, 0, INT_MAX)));
    // A hang-up or error also counts as ready, and the send or receive that follows reports it.
    if (ready > 0) return true;
    if (ready == 0 && !slice) {
      // Running out of the caller's own wait returns false below, but reaching the deadline
      // throws.
      if (until == deadline_ && deadline_ != Clock::time_point::max())
        throw PeerTimeout("the exchange with the peer ran past its deadline");
      return false;
    }
    if (ready < 0 && errno != EINTR) throw PeerError("cannot wait on the socket: " + reason(errno));
  }
}

bool UnixStream::wait_readable(Millis wait) const { return wait_for(POLLIN, wait); }

void UnixStream::send_all(std::string_view bytes, Millis stall) {
  while (!bytes.empty()) {
    if (!wait_for(POLLOUT, stall))
      throw PeerTimeout("the peer took no bytes for " + std::to_string(stall.count()) + " ms; " +
                        std::to_string(bytes.size()) + " bytes left to send");
    // The socket may take only part of the bytes. MSG_NOSIGNAL makes a vanished peer show as EPIPE
    // instead of SIGPIPE.
    const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    const int err = errno;
    if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) continue;
    if (peer_gone(err)) throw PeerClosed("the peer closed the connection; " + std::to_string(bytes.size()) +
                                         " bytes were left to send");
    throw PeerError("cannot send to the peer: " + reason(err));
  }
}

std::optional<std::size_t> UnixStream::receive_some(char* destination, std::size_t capacity, Millis wait) {
  // Only a positive wait goes through wait_for, so a zero wait consults neither the deadline nor
  // the stop flag.
  if (wait.count() > 0 && !wait_readable(wait)) return std::nullopt;
  if (!fd_.valid()) throw PeerError("the connection is closed");
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), destination, capacity, MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) return std::nullopt;
    if (err == ECONNRESET) {
      reset_ = true;
      return 0;
    }
    throw PeerError("cannot receive from the peer: " + reason(err));
  }
}

void UnixStream::receive_exact(char* destination, std::size_t size, Millis stall) {
  std::size_t got = 0;
  while (got < size) {
    const std::optional<std::size_t> n = receive_some(destination + got, size - got, stall);
    if (!n) {
      if (wait_readable(Millis(0))) continue;  // readable but nothing taken: a spurious wake-up
      throw PeerTimeout("no byte came for " + std::to_string(stall.count()) + " ms; " + std::to_string(got) + " of " +
                        std::to_string(size) + " bytes arrived");
    }
    // The requested size is above 0 here, so 0 can only mean the peer's close or reset.
    if (*n == 0)
      throw PeerClosed("the peer closed the connection after " + std::to_string(got) + " of " + std::to_string(size) +
                       " bytes");
    got += *n;
  }
}

}  // namespace vantorel::net
