#pragma once
// The client end of a Unix stream socket, for reaching peer processes. Every wait is bounded by
// a stall limit that the caller gives: a wait in which no byte moves ends with PeerTimeout, while
// steady progress goes on for as long as it lasts.
#include <sys/un.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "net/unique_fd.h"

namespace vantorel::net {

using Millis = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
// Set (non-zero) by a signal handler that asks every wait to end; null when nothing may.
using StopFlag = const volatile std::sig_atomic_t*;

class PeerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The peer closed its end or reset the connection.
class PeerClosed : public PeerError {
 public:
  using PeerError::PeerError;
};
// No byte moved within the stall limit, or the whole exchange took longer than its deadline.
class PeerTimeout : public PeerError {
 public:
  using PeerError::PeerError;
};
// A signal asked the process to end during the wait.
class PeerInterrupted : public PeerError {
 public:
  using PeerError::PeerError;
};

class UnixStream {
 public:
  // Connects to the socket at `path`, retrying while the file is missing or nobody listens yet,
  // until `patience` has passed; then throws PeerError naming the path and the reason.
  static UnixStream connect(const std::filesystem::path& path, Millis patience);
  explicit UnixStream(UniqueFd fd) : fd_(std::move(fd)) {}

  // Bounds every later wait as a whole: past `deadline` a wait ends with PeerTimeout, however
  // steadily bytes move, and once `*stop` is set it ends with PeerInterrupted.
  void bound_exchange(Clock::time_point deadline, StopFlag stop = nullptr) {
    deadline_ = deadline;
    stop_ = stop;
  }

  // Writes every byte; throws PeerClosed when the peer has gone, PeerTimeout when it stops taking bytes.
  void send_all(std::string_view bytes, Millis stall);
  // Fills exactly `size` bytes; throws PeerClosed when the peer closes before, PeerTimeout on a stall.
  void receive_exact(char* destination, std::size_t size, Millis stall);
  // At most `capacity` bytes, waiting up to `wait` for the first: nothing when none came in time,
  // 0 when the peer has closed. A zero `wait` does not block.
  std::optional<std::size_t> receive_some(char* destination, std::size_t capacity, Millis wait);
  // True once a receive has seen the peer reset the connection rather than close it in order
  // (receive_some answers 0 for both).
  bool was_reset() const { return reset_; }
  // Waits up to `wait` until bytes (or the peer's close) can be received.
  bool wait_readable(Millis wait) const;

  bool is_open() const { return fd_.valid(); }
  void close() { fd_.reset(); }
  int fd() const { return fd_.get(); }

 private:
  bool wait_for(short events, Millis wait) const;

  UniqueFd fd_;
  bool reset_ = false;
  Clock::time_point deadline_ = Clock::time_point::max();
  StopFlag stop_ = nullptr;
};

// The path of a socket as a Unix address allows it; throws PeerError when it is too long.
void check_socket_path(const std::filesystem::path& path);
// The address of the Unix socket at `path`; throws PeerError as check_socket_path does.
sockaddr_un unix_address(const std::filesystem::path& path);

}  // namespace vantorel::net
