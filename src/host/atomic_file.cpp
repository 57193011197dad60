/*
 * Saves text by writing a complete temporary file and renaming it over the target, so that a
 * reader opening the path finds either the old content or the new. replace_file follows links,
 * clears leftovers, writes, sets the mode, syncs and renames, in that order; if a step after
 * creating the temporary file fails, it unlinks that file and throws.
 */
#include "host/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vantorel::host {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void throw_errno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

// The prefix of our temporary files beside `target`: hidden, and named after it. Appended, since
// "." + a temporary string makes GCC 12 warn of an overlap that cannot happen (-Wrestrict).
std::string temp_prefix(const fs::path& target) {
  std::string prefix = ".";
  return prefix.append(target.filename().string()).append(".saving-");
}

void remove_stale_temps(const fs::path& target) {
  const std::string prefix = temp_prefix(target);
  // Prefix and exact length together spare files whose names merely begin alike.
  const std::size_t length = prefix.size() + 6;  // mkstemp's six characters
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(target.parent_path(), ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == length && name.starts_with(prefix) && entry.is_regular_file(ignored))
      fs::remove(entry.path(), ignored);
  }
}

fs::path resolve_links(const std::string& path) {
  const fs::path given = fs::absolute(path);
  if (!fs::is_symlink(given)) return given;
  std::error_code error;
  const fs::path target = fs::canonical(given, error);
  if (error) throw std::system_error(error, "cannot follow the link '" + path + "'");
  return target;
}

void write_all(int fd, const std::string& text, const std::string& what) {
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, and a signal may interrupt it before any byte; the
    // loop goes on from done in both cases.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_errno(errno, what);
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void replace_file(const std::string& path, const std::string& text) {
  const fs::path target = resolve_links(path);
  remove_stale_temps(target);
  // Placed in the target's directory, because rename cannot cross file systems.
  std::string temp = (target.parent_path() / (temp_prefix(target) + "XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw_errno(errno, "cannot write beside the file '" + path + "'");
  try {
    write_all(fd, text, "cannot write the file '" + path + "'");
    // mkstemp creates the file with mode 0600, so the old file's mode is copied over, or 0644 is
    // set when stat finds none.
    struct stat old {};
    ::fchmod(fd, ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
    // Synced before the rename, so that the name is not switched to data that has yet to reach the
    // disk.
    if (::fsync(fd) != 0) throw_errno(errno, "cannot write the file '" + path + "'");
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
    // Kept before unlink, which may change errno.
    const int err = errno;
    ::unlink(temp.c_str());
    throw_errno(err, "cannot replace the file '" + path + "'");
  }
}

}  // namespace vantorel::host
