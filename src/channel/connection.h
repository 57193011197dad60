#pragma once
// The accepted client connection: receives without waiting, writes completely.
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantorel::channel {

// The peer has gone: connection reset or broken pipe. Ends the loop without a trace.
class ConnectionLost : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  enum class Received { Data, Nothing, Closed };
  // Appends at most max_bytes to `out` without waiting.
  Received receive(std::string& out, std::size_t max_bytes);
  void write_all(std::string_view bytes);
  // Blocks until input arrives (or a signal interrupts the wait).
  void wait_readable();
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace vantorel::channel
