#pragma once
// Client end of the command channel over a peer socket. Bytes that arrive beyond what a read
// asked for stay buffered for the next read, so replies to lines sent together are read one
// after another. A timeout bounds each wait in which no byte arrives.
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

class Connection {
 public:
  // Retries while the socket file is missing or nobody listens yet, until `timeout` has passed.
  static Connection connect(const std::filesystem::path& socket_path, Millis timeout);

  // Writes all bytes; throws ConnectionClosed when the server has gone.
  void send(std::string_view bytes);
  // Writes `line` and a line feed.
  void send_line(std::string_view line);

  // One line without its line feed.
  std::string read_line(Millis timeout);
  // One line of JSON text, parsed; throws ConnectionError quoting the line when it is not JSON.
  Value read_json(Millis timeout);
  std::string read_exact(std::size_t size, Millis timeout);
  // The same into `bytes`, whose storage is reused when it is large enough.
  void read_exact_into(std::string& bytes, std::size_t size, Millis timeout);
  // Whatever is buffered or arrives within `wait` (empty when nothing comes or the server closed).
  std::string read_available(Millis wait);
  // True once the server has closed its end; bytes that arrive meanwhile stay buffered.
  bool wait_closed(Millis timeout);

  bool closed_by_peer() const { return peer_closed_; }
  std::size_t buffered() const { return buffer_.size(); }
  // Ends the client's side: the server sees the connection closed.
  void close() { stream_.close(); }

 private:
  explicit Connection(net::UnixStream stream) : stream_(std::move(stream)) {}
  static constexpr std::size_t kReceiveChunk = 64 * 1024;
  static constexpr Millis kSendStall{10'000};
  // Receives at most `capacity` bytes, waiting up to `wait` for the first. Nothing when none came
  // in time; 0 when the server has closed.
  std::optional<std::size_t> receive_into(char* destination, std::size_t capacity, Millis wait);
  // Appends what one receive brings to the buffer; false when nothing came within `wait`.
  bool receive_some(Millis wait);
  [[noreturn]] void throw_short(Millis timeout, std::string_view waiting_for, std::size_t got) const;

  net::UnixStream stream_;
  std::string buffer_;
  bool peer_closed_ = false;
};

}  // namespace vantorel::client
