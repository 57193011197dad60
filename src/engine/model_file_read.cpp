/*
 * Guards access to model files by type and size, reporting each refusal as a ModelFileError.
 * check_model_file tests a path for callers that have the file opened elsewhere, while
 * read_model_file opens first and tests the descriptor, so the file tested is the one read even if
 * the path is replaced meanwhile. Fd closes the descriptor on every way out, throws included.
 */
#include "engine/model_file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantorel::engine {
namespace {

[[noreturn]] void fail(const std::string& path, const std::string& why) {
  throw ModelFileError("model file '" + path + "' " + why);
}

void check_status(const std::string& path, const struct stat& info) {
  if (!S_ISREG(info.st_mode)) fail(path, "is not a regular file");
  if (static_cast<std::uintmax_t>(info.st_size) > max_model_file_bytes)
    fail(path, "is larger than " + std::to_string(max_model_file_bytes) + " bytes");
}

class Fd {
 public:
  // Takes ownership of the descriptor; copying is deleted because two owners would close it twice.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

void check_model_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) fail(path, std::string("cannot be read: ") + std::strerror(errno));
  check_status(path, info);
}

std::string read_model_file(const std::string& path) {
  // Opened without blocking, so that a FIFO with no writer does not hold the reader; refused below.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) fail(path, std::string("cannot be read: ") + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail(path, std::string("cannot be read: ") + std::strerror(errno));
  check_status(path, info);
  // The size seen by fstat fixes the buffer: bytes appended later are not read, and an empty file
  // skips the loop and gives an empty string.
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    // read may return fewer bytes than asked for, so each call continues at got.
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(path, std::string("cannot be read: ") + std::strerror(errno));
    if (n == 0) break;  // shrunk while read
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

}  // namespace vantorel::engine
