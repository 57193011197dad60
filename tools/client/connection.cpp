#include "client/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <thread>

#include "value/json.h"

namespace vantorel::client {
namespace {

using Clock = std::chrono::steady_clock;

std::string system_error(std::string_view what, int err) { return std::string(what) + ": " + std::strerror(err); }

int poll_timeout(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<Millis>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

std::string preview(std::string_view bytes) {
  constexpr std::size_t kMax = 80;
  return std::string(bytes.substr(0, kMax)) + (bytes.size() > kMax ? "..." : "");
}

bool retryable_connect_error(int err) {
  // No socket file yet, nobody listening yet, or a full backlog.
  return err == ENOENT || err == ECONNREFUSED || err == EAGAIN || err == EINTR;
}

sockaddr_un unix_address(const std::filesystem::path& socket_path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = socket_path.native();
  if (text.size() >= sizeof(addr.sun_path)) {
    throw ConnectionError("socket path too long for a Unix socket address (" + std::to_string(text.size()) +
                          " bytes): " + text);
  }
  std::memcpy(addr.sun_path, text.data(), text.size());
  return addr;
}

}  // namespace

Connection Connection::connect(const std::filesystem::path& socket_path, Millis timeout) {
  const sockaddr_un addr = unix_address(socket_path);
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) throw ConnectionError(system_error("cannot create a Unix socket", errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      return Connection(std::move(fd));
    }
    const int err = errno;
    if (!retryable_connect_error(err) || Clock::now() >= deadline) {
      throw ConnectionError(system_error(
          "cannot connect to " + socket_path.string() + " within " + std::to_string(timeout.count()) + " ms", err));
    }
    std::this_thread::sleep_for(Millis(10));
  }
}

void Connection::send(std::string_view bytes) {
  if (!fd_.valid()) throw ConnectionError("cannot send '" + preview(bytes) + "': the connection is closed");
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EPIPE || err == ECONNRESET) {
      peer_closed_ = true;
      throw ConnectionClosed("the server closed the connection; could not send '" + preview(bytes) + "'");
    }
    throw ConnectionError(system_error("cannot send '" + preview(bytes) + "'", err));
  }
}

void Connection::send_line(std::string_view line) {
  std::string bytes(line);
  bytes += '\n';
  send(bytes);
}

std::optional<std::size_t> Connection::receive_into(char* destination, std::size_t capacity, Deadline deadline) {
  if (peer_closed_) return 0;
  if (!fd_.valid()) throw ConnectionError("cannot receive: the connection is closed");
  pollfd pfd{fd_.get(), POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&pfd, 1, poll_timeout(deadline));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) throw ConnectionError(system_error("cannot wait for the server's reply", errno));
  if (ready == 0) return std::nullopt;

  ssize_t n = 0;
  do {
    n = ::recv(fd_.get(), destination, capacity, 0);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return static_cast<std::size_t>(n);
  if (n < 0 && errno != ECONNRESET) throw ConnectionError(system_error("cannot receive from the server", errno));
  peer_closed_ = true;
  return 0;
}

bool Connection::receive_some(Deadline deadline) {
  char chunk[kReceiveChunk];
  const std::optional<std::size_t> n = receive_into(chunk, sizeof chunk, deadline);
  if (n) buffer_.append(chunk, *n);
  return n.has_value();
}

void Connection::throw_short(Millis timeout, std::string_view waiting_for, std::size_t got) const {
  const std::string arrived = "; " + std::to_string(got) + " bytes arrived";
  if (peer_closed_) {
    throw ConnectionClosed("the server closed the connection while the client waited for " + std::string(waiting_for) +
                           arrived);
  }
  throw ReplyTimeout("no " + std::string(waiting_for) + " within " + std::to_string(timeout.count()) + " ms" + arrived);
}

std::string Connection::read_line(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  std::size_t scanned = 0;
  for (;;) {
    const std::size_t end = buffer_.find('\n', scanned);
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    scanned = buffer_.size();
    if (!receive_some(deadline) || peer_closed_) {
      throw_short(timeout, "complete reply line", buffer_.size());
    }
  }
}

Value Connection::read_json(Millis timeout) {
  const std::string line = read_line(timeout);
  try {
    return parse_json(line);
  } catch (const JsonError& e) {
    throw ConnectionError("the reply '" + preview(line) + "' is not JSON (" + e.what() + ")");
  }
}

std::string Connection::read_exact(std::size_t size, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string bytes(size, '\0');
  std::size_t got = std::min(size, buffer_.size());
  buffer_.copy(bytes.data(), got);
  buffer_.erase(0, got);
  while (got < size) {
    const std::optional<std::size_t> n = receive_into(bytes.data() + got, size - got, deadline);
    if (!n || *n == 0) throw_short(timeout, "raw reply of " + std::to_string(size) + " bytes", got);
    got += *n;
  }
  return bytes;
}

std::string Connection::read_available(Millis wait) {
  if (buffer_.empty()) receive_some(Clock::now() + wait);
  while (!peer_closed_ && receive_some(Clock::now())) {
  }
  return std::exchange(buffer_, {});
}

bool Connection::wait_closed(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!peer_closed_) {
    if (!receive_some(deadline)) return false;
  }
  return true;
}

}  // namespace vantorel::client
