/*
 * Opens files through descriptors so that the checks and the later reads or writes concern the
 * same open file, then hands them over as File, which closes itself. Reading accepts regular files
 * up to a size limit; writing accepts only names that do not exist yet.
 */
#include "peers/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vantorel::peers {
namespace {

std::string reason() { return std::strerror(errno); }

// Takes over `fd`: it is closed here if fdopen fails, and by fclose through File otherwise. The
// error text is fetched before close can change errno.
File adopt(int fd, const char* mode, const std::filesystem::path& file) {
  std::FILE* f = ::fdopen(fd, mode);
  if (!f) {
    const std::string why = reason();
    ::close(fd);
    throw std::runtime_error("cannot open " + file.string() + ": " + why);
  }
  return File(f, &std::fclose);
}

}  // namespace

File open_regular_file(const std::filesystem::path& file, std::uint64_t max_bytes, std::uint64_t* size) {
  // Non-blocking, so that opening a FIFO returns at once and is refused below.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw std::runtime_error("cannot open " + file.string() + ": " + reason());
  struct stat info {};
  // Asks the open descriptor, not the path, which could name another file by now.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw std::runtime_error("cannot read " + file.string() + ": not a regular file");
  }
  const auto bytes = static_cast<std::uint64_t>(info.st_size);
  if (bytes > max_bytes) {
    ::close(fd);
    throw std::runtime_error("cannot read " + file.string() + ": it holds " + std::to_string(bytes) +
                             " bytes, more than " + std::to_string(max_bytes));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (size) *size = bytes;
  return adopt(fd, "rb", file);
}

std::string read_regular_file(const std::filesystem::path& file, std::uint64_t max_bytes) {
  std::uint64_t size = 0;
  File f = open_regular_file(file, max_bytes, &size);
  std::string bytes(size, '\0');
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f.get());
  // The size was taken at opening. Fewer bytes mean the file shrank; a further byte where the end
  // should be means it grew.
  if (got != bytes.size() || std::fgetc(f.get()) != EOF)
    throw std::runtime_error("cannot read " + file.string() + ": it changed while it was read");
  return bytes;
}

File create_new_file(const std::filesystem::path& file) {
  // O_CREAT with O_EXCL tests and creates in one step, so no other process can slip a file in
  // between; an existing symbolic link fails too.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    if (errno == EEXIST) throw std::runtime_error(file.string() + " exists already; it is not overwritten");
    throw std::runtime_error("cannot create " + file.string() + ": " + reason());
  }
  return adopt(fd, "wb", file);
}

}  // namespace vantorel::peers
