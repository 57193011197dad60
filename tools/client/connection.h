#pragma once
// Client end of the command channel over a peer socket. Bytes that arrive beyond what a read
// asked for stay buffered for the next read, so replies to lines sent together are read one
// after another. A timeout bounds each wait in which no byte arrives, and a size bounds each reply
// (kMaxReplyLine, kMaxRawReply), so a peer that sends without end does not take memory without
// end.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "net/unix_stream.h"
#include "value/value.h"

namespace vantorel::client {

using Millis = net::Millis;

class ConnectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The server closed its end (or reset the connection) before the expected bytes came.
class ConnectionClosed : public ConnectionError {
 public:
  using ConnectionError::ConnectionError;
};
class ReplyTimeout : public ConnectionError {
 public:
  using ConnectionError::ConnectionError;
};
// A reply longer than the client reads; what follows it on the connection cannot be told apart.
class ReplyTooLarge : public ConnectionError {
 public:
  using ConnectionError::ConnectionError;
};

// The longest reply line read: 256 MiB, four times the largest scene file the server loads or
// saves (64 MiB), whose records are the longest lines it answers (get_profile(),
// get_active_obj_properties()).
inline constexpr std::size_t kMaxReplyLine = std::size_t(256) << 20;
// The longest raw reply read: a frame of the largest viewport, 16384 x 16384 RGBA (1 GiB).
inline constexpr std::size_t kMaxRawReply = std::size_t(16384) * 16384 * 4;

class Connection {
 public:
  // Retries while the socket file is missing or nobody listens yet, until `timeout` has passed.
  static Connection connect(const std::filesystem::path& socket_path, Millis timeout);

  // Writes all bytes; throws ConnectionClosed when the server has gone.
  void send(std::string_view bytes);
  // Writes `line` and a line feed.
  void send_line(std::string_view line);

  // One line without its line feed; throws ReplyTooLarge, naming the limit, when `max_bytes` have
  // arrived without a line feed.
  std::string read_line(Millis timeout, std::size_t max_bytes = kMaxReplyLine);
  // One line of JSON text, parsed; throws ConnectionError quoting the line when it is not JSON.
  Value read_json(Millis timeout, std::size_t max_bytes = kMaxReplyLine);
  // Throws ReplyTooLarge for a size above kMaxRawReply, before reading anything.
  std::string read_exact(std::size_t size, Millis timeout);
  // The same into `bytes`, whose storage is reused when it is large enough.
  void read_exact_into(std::string& bytes, std::size_t size, Millis timeout);
  // Whatever is buffered or arrives within `wait` (empty when nothing comes or the server closed),
  // 1 MiB at most (more stays for the next read).
  std::string read_available(Millis wait);
  // True once the server has closed its end within `timeout` in all; bytes that arrive meanwhile
  // stay buffered, up to kMaxReplyLine (then it throws ReplyTooLarge).
  bool wait_closed(Millis timeout);

  bool closed_by_peer() const { return peer_closed_; }
  std::size_t buffered() const { return buffer_.size(); }
  // Ends the client's side: the server sees the connection closed.
  void close() { stream_.close(); }

 private:
  explicit Connection(net::UnixStream stream) : stream_(std::move(stream)) {}
  static constexpr std::size_t kReceiveChunk = 64 * 1024;
  static constexpr std::size_t kMaxAvailable = std::size_t(1) << 20;
  static constexpr Millis kSendStall{10'000};
  // Receives at most `capacity` bytes, waiting up to `wait` for the first. Nothing when none came
  // in time; 0 when the server has closed.
  std::optional<std::size_t> receive_into(char* destination, std::size_t capacity, Millis wait);
  // Appends what one receive brings to the buffer; false when nothing came within `wait`.
  bool receive_some(Millis wait);
  [[noreturn]] void throw_short(Millis timeout, std::string_view waiting_for, std::size_t got) const;
  [[noreturn]] static void throw_too_large(std::string_view what, std::size_t limit, std::size_t got);

  net::UnixStream stream_;
  std::string buffer_;
  bool peer_closed_ = false;
};

}  // namespace vantorel::client
