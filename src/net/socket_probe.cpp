#include "net/socket_probe.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "net/unique_fd.h"
#include "net/unix_stream.h"

namespace vantorel::net {
namespace {

namespace fs = std::filesystem;

std::string reason(int err) { return std::strerror(err); }

std::optional<struct stat> status_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

// Whether the kernel lists a listening Unix socket bound to the file `socket_file`. Paths that
// were bound relative to another directory are not found here.
bool listed_as_listening(const struct stat& socket_file) {
  constexpr unsigned long accepting = 0x10000;  // the "Flags" bit of a listening socket
  std::ifstream list("/proc/net/unix");
  std::string line;
  std::getline(list, line);  // the header
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string slot, references, protocol, flags, type, state, inode;
    fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> std::ws;
    std::string bound_path;
    std::getline(fields, bound_path);
    if (bound_path.empty() || bound_path.front() == '@') continue;  // unnamed or abstract
    unsigned long bits = 0;
    std::from_chars(flags.data(), flags.data() + flags.size(), bits, 16);
    if ((bits & accepting) == 0) continue;
    const std::optional<struct stat> bound = status_of(bound_path);
    if (bound && bound->st_dev == socket_file.st_dev && bound->st_ino == socket_file.st_ino) return true;
  }
  return false;
}

// Whether a connection to `path` is taken (or queued for a listener whose backlog is full).
bool answers_connection(const fs::path& path) {
  const sockaddr_un address = unix_address(path);
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) throw std::runtime_error("cannot create a Unix socket: " + reason(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  const int err = errno;
  if (err == EAGAIN || err == EINPROGRESS) return true;
  if (err == ECONNREFUSED || err == ENOENT) return false;
  throw std::runtime_error("cannot tell whether something listens on " + path.string() + ": " + reason(err));
}

}  // namespace

bool listens_at(const fs::path& path) {
  const std::optional<struct stat> file = status_of(path);
  if (!file) {
    if (errno == ENOENT) return false;
    throw std::runtime_error("cannot look at " + path.string() + ": " + reason(errno));
  }
  if (!S_ISSOCK(file->st_mode)) return false;
  // The kernel's list comes first, so that a listener is found without a connection.
  return listed_as_listening(*file) || answers_connection(path);
}

}  // namespace vantorel::net
