#pragma once
// The accepted client connection: receives without waiting, writes completely.
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantorel::channel {

// The peer has gone: connection reset or broken pipe. Ends the loop without a trace.
class ConnectionLost : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A signal asked the service to end while it waited on the client.
class Interrupted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Connection {
 public:
  // `signal` is set (non-zero) by a signal handler that asks the service to end: a write waiting
  // on a client that does not read gives up then.
  Connection(int fd, const volatile std::sig_atomic_t& signal) : fd_(fd), signal_(signal) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  enum class Received { Data, Nothing, Closed };
  // Appends at most max_bytes to `out` without waiting.
  Received receive(std::string& out, std::size_t max_bytes);
  // Blocks until every byte is written; throws ConnectionLost when the client has gone and
  // Interrupted when a signal arrives meanwhile.
  void write_all(std::string_view bytes);
  // Blocks until input arrives, `limit` has passed, or a signal asks the service to end.
  // Answers whether input (or the end of the connection) is waiting.
  bool wait_readable(std::chrono::nanoseconds limit);
  // Whether the client has closed its end or the connection broke, without waiting and without
  // reading: lines it sent before it left do not hide its leaving.
  bool client_left() const;
  int fd() const { return fd_; }

 private:
  int fd_;
  const volatile std::sig_atomic_t& signal_;
};

}  // namespace vantorel::channel
