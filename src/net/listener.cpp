/*
 * Binds a Unix stream socket to a path and waits on it for a client. After construction, listen()
 * has to come before accept(). The descriptor that accept() returns belongs to the caller, while
 * the listening one is closed by close() or the destructor; neither removes the socket file.
 */
#include "net/listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace vantorel::net {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

Listener::Listener(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An equal length is refused too, because the copy below includes the terminating zero.
  if (path.size() >= sizeof address.sun_path)
    throw std::length_error("socket path too long for a Unix socket address (" + std::to_string(path.size()) +
                            " bytes): '" + path + "'");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) fail("cannot create a Unix socket");
  const int on = 1;
  if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) fail("cannot set SO_REUSEADDR");
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    fail("cannot bind the socket '" + path + "'");
}

Listener::~Listener() { close(); }

void Listener::close() {
  if (fd_ >= 0) ::close(fd_);
  // Lets the destructor run after an explicit close() without closing a reused descriptor number.
  fd_ = -1;
}

void Listener::listen(int backlog) {
  if (::listen(fd_, backlog) != 0) fail("cannot listen on the socket");
}

int Listener::accept(const volatile std::sig_atomic_t* stop) {
  // Polled in short slices, so that a stop asked for just before the wait is not missed.
  for (pollfd p{fd_, POLLIN, 0}; stop != nullptr;) {
    if (*stop) return -1;
    const int ready = ::poll(&p, 1, 100);
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) fail("cannot wait for the client");
  }
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  // Without a stop flag the loop is skipped and accept4 itself blocks, so a signal shows up here.
  if (fd < 0 && errno == EINTR) return -1;
  if (fd < 0) fail("cannot accept the client");
  return fd;
}

}  // namespace vantorel::net
