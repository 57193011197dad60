#pragma once
// The listening side of the example peers: a Unix stream socket at a path, and exchanges on its
// connections that end by a deadline.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "net/unique_fd.h"
#include "net/unix_stream.h"

namespace vantorel::peers {

using Clock = std::chrono::steady_clock;

// What is at a socket path before a peer binds it.
enum class SocketPath { free, stale, live };
// `free` when nothing is there, `stale` for a socket file that nobody answers on, `live` when a
// process listens on it (net::listens_at). Throws std::runtime_error naming the path for any
// other file, or when it cannot tell.
SocketPath probe_socket_path(const std::filesystem::path& path);

class ListeningSocket {
 public:
  // Binds and listens at `path`, replacing a stale socket file only; throws std::runtime_error
  // naming the path when something answers there (a running server or peer) or binding fails.
  explicit ListeningSocket(std::filesystem::path path);
  // Removes the socket file, if it is still the one this socket made.
  ~ListeningSocket();
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  // The next connection; an invalid stream when a signal interrupted the wait.
  net::UnixStream accept();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  net::UniqueFd fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Sends every byte before `deadline`; throws net::PeerError saying how far it got otherwise.
void send_by(net::UnixStream& stream, std::string_view bytes, Clock::time_point deadline);

struct Intake {
  enum class End { closed, too_long, too_slow } end = End::closed;
  std::string bytes;
};
// Reads until the writer closes, taking at most `limit` bytes: it stops with `too_long` as soon
// as more come, and with `too_slow` at `deadline`.
Intake receive_by(net::UnixStream& stream, std::size_t limit, Clock::time_point deadline);

}  // namespace vantorel::peers
