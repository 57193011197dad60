/*
 * Opens a Unix stream socket at a path and moves bytes over its connections under one deadline for
 * the whole exchange. The constructor probes the path, clears a stale socket, binds and remembers
 * which file it made, so that the destructor removes only that one. Sending and receiving work out
 * the time left anew before each step, so a slow but steady peer cannot stretch the total.
 */
#include "peers/peer_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "net/socket_probe.h"

namespace vantorel::peers {
namespace {

namespace fs = std::filesystem;

std::string reason(int err) { return std::strerror(err); }

// Uses lstat, so a symbolic link is judged itself and not its target. On failure errno is left for
// the caller to read.
std::optional<struct stat> status_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

}  // namespace

SocketPath probe_socket_path(const fs::path& path) {
  const std::optional<struct stat> file = status_of(path);
  if (!file) {
    if (errno == ENOENT) return SocketPath::free;
    throw std::runtime_error("cannot look at " + path.string() + ": " + reason(errno));
  }
  if (!S_ISSOCK(file->st_mode)) throw std::runtime_error(path.string() + " exists and is not a socket; it is left alone");
  return net::listens_at(path) ? SocketPath::live : SocketPath::stale;
}

ListeningSocket::ListeningSocket(fs::path path) : path_(std::move(path)) {
  const sockaddr_un address = net::unix_address(path_);
  switch (probe_socket_path(path_)) {
    case SocketPath::live:
      throw std::runtime_error("something answers on " + path_.string() +
                               " (a running server or peer); it is not taken over");
    case SocketPath::stale:
      // ENOENT means the file went away in the meantime, which is just as good.
      if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
        throw std::runtime_error("cannot remove the stale socket " + path_.string() + ": " + reason(errno));
      break;
    case SocketPath::free:
      break;
  }
  fd_ = net::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd_.valid() || ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_.get(), 4) != 0) {
    // Saved first, because closing the descriptor may change errno.
    const int err = errno;
    fd_.reset();
    throw std::runtime_error("cannot listen on " + path_.string() + ": " + reason(err));
  }
  // bind has created the file by now; device and inode together identify it.
  if (const std::optional<struct stat> made = status_of(path_)) device_ = made->st_dev, inode_ = made->st_ino;
}

ListeningSocket::~ListeningSocket() {
  // The name alone proves nothing, since another process may have put its own socket there since.
  const std::optional<struct stat> now = status_of(path_);
  if (now && S_ISSOCK(now->st_mode) && now->st_dev == device_ && now->st_ino == inode_) ::unlink(path_.c_str());
}

net::UnixStream ListeningSocket::accept() {
  for (;;) {
    const int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return net::UnixStream(net::UniqueFd(fd));
    if (errno == EINTR) return net::UnixStream(net::UniqueFd());
    // ECONNABORTED means that client gave up before it was accepted; the loop waits for the next.
    if (errno != ECONNABORTED)
      throw std::runtime_error("cannot accept on " + path_.string() + ": " + reason(errno));
  }
}

namespace {

net::Millis left_until(Clock::time_point deadline) {
  // Rounds up, so 0.4 ms left counts as 1 ms and zero means that the deadline has been reached.
  return std::max(net::Millis(0), std::chrono::ceil<net::Millis>(deadline - Clock::now()));
}

}  // namespace

void send_by(net::UnixStream& stream, std::string_view bytes, Clock::time_point deadline) {
  // In pieces, so that each piece's stall limit is what is left of the whole time.
  constexpr std::size_t piece = std::size_t{1} << 20;
  const std::size_t total = bytes.size();
  while (!bytes.empty()) {
    const net::Millis left = left_until(deadline);
    if (left.count() == 0)
      throw net::PeerTimeout("the reader took " + std::to_string(total - bytes.size()) + " of " +
                             std::to_string(total) + " bytes in the time allowed");
    const std::string_view part = bytes.substr(0, piece);
    stream.send_all(part, left);
    bytes.remove_prefix(part.size());
  }
}

Intake receive_by(net::UnixStream& stream, std::size_t limit, Clock::time_point deadline) {
  Intake intake;
  // One byte beyond the limit makes an overlong sender visible: with a limit of 8, a ninth byte
  // still fits and proves it. It also keeps the space offered to receive_some() from reaching
  // zero.
  std::string buffer(limit + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    const net::Millis left = left_until(deadline);
    const std::optional<std::size_t> n =
        left.count() == 0 ? std::nullopt : stream.receive_some(buffer.data() + got, buffer.size() - got, left);
    if (!n && Clock::now() >= deadline) {
      intake.end = Intake::End::too_slow;
      break;
    }
    // No data, yet time remains: try again with a fresh limit.
    if (!n) continue;
    // The writer closed. `end` stays `closed` however few bytes came, so the caller must check the
    // size.
    if (*n == 0) break;
    got += *n;
    if (got > limit) {
      intake.end = Intake::End::too_long;
      break;
    }
  }
  buffer.resize(got);
  intake.bytes = std::move(buffer);
  return intake;
}

}  // namespace vantorel::peers
