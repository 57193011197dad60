#pragma once
// The service's listening Unix-domain socket.
#include <csignal>
#include <string>

namespace vantorel::net {

class Listener {
 public:
  // Creates the socket, sets SO_REUSEADDR and binds it to `path`; throws naming the path.
  explicit Listener(const std::string& path);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void listen(int backlog);
  // Waits for one connection; -1 when a signal interrupted the wait or `*stop` is set (also
  // when it was set before the wait began).
  int accept(const volatile std::sig_atomic_t* stop = nullptr);
  void close();

 private:
  int fd_ = -1;
};

}  // namespace vantorel::net
