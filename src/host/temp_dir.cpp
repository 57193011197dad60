#include "host/temp_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace vantorel::host {
namespace {

namespace fs = std::filesystem;

fs::path resolved(const fs::path& path) { return fs::weakly_canonical(fs::absolute(path)); }

// Whether `inner` is `outer` or lies below it (both resolved).
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

void refuse(const std::string& tmp_dir, const std::string& reason) {
  throw std::invalid_argument("tmp_dir '" + tmp_dir + "' " + reason);
}

void check_apart(const std::string& tmp_dir, const fs::path& tmp, const fs::path& other, const std::string& what) {
  if (within(tmp, other)) refuse(tmp_dir, "is or lies inside the " + what);
  if (within(other, tmp)) refuse(tmp_dir, "contains the " + what);
}

}  // namespace

void check_temp_dir(const std::string& tmp_dir, const std::string& data_dir, const std::string& scene_path) {
  if (tmp_dir.empty()) refuse(tmp_dir, "is empty");
  const fs::path tmp = resolved(tmp_dir);
  if (tmp == tmp.root_path()) refuse(tmp_dir, "is the root directory");
  check_apart(tmp_dir, tmp, resolved(data_dir), "data directory");
  if (!scene_path.empty())
    check_apart(tmp_dir, tmp, resolved(fs::absolute(scene_path).parent_path()), "scene file's folder");

  const fs::file_status status = fs::symlink_status(tmp_dir);
  if (!fs::exists(status)) return;
  if (fs::is_symlink(status)) refuse(tmp_dir, "is a symbolic link");
  if (!fs::is_directory(status)) refuse(tmp_dir, "is not a directory");
  if (!fs::is_empty(tmp_dir) && !fs::exists(fs::path(tmp_dir) / owner_mark) && !fs::exists(fs::path(tmp_dir) / lock_file))
    refuse(tmp_dir, "holds files and was not made by this server (no " + std::string(owner_mark) + ")");
}

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `fd` is open on the file that `path` names now.
bool names(const fs::path& path, int fd) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && same_file(held, named);
}

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// An open descriptor holding the exclusive lock on `lock`. A server that ends removes its lock
// file, and one that was taken meanwhile is then no longer the folder's: such a lock is dropped
// and taken again on the file that is there now.
int take_lock(const std::string& tmp_dir, const fs::path& lock) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) fail("cannot open the lock file '" + lock.string() + "'");
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      errno = err;
      if (err == EWOULDBLOCK)
        throw std::runtime_error("tmp_dir '" + tmp_dir + "' is in use by another running server (it holds '" +
                                 lock.string() + "'); give each server a tmp_dir of its own");
      fail("cannot lock '" + lock.string() + "'");
    }
    if (names(lock, fd)) return fd;
    ::close(fd);
  }
  throw std::runtime_error("cannot lock '" + lock.string() + "': it keeps being replaced");
}

}  // namespace

OwnedTempDir::OwnedTempDir(std::string tmp_dir) : path_(std::move(tmp_dir)) {
  fs::create_directories(path_);
  lock_fd_ = take_lock(path_, fs::path(path_) / lock_file);
}

void OwnedTempDir::prepare() {
  for (const fs::directory_entry& entry : fs::directory_iterator(path_))
    if (entry.path().filename() != lock_file) fs::remove_all(entry.path());
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream mark(fs::path(path_) / owner_mark);
  if (!mark) throw std::runtime_error("cannot mark the temporary directory '" + path_ + "'");
  prepared_ = true;
}

bool OwnedTempDir::still_ours() const {
  std::error_code ignored;
  return names(fs::path(path_) / lock_file, lock_fd_) && fs::exists(fs::path(path_) / owner_mark, ignored);
}

OwnedTempDir::~OwnedTempDir() {
  if (prepared_ && still_ours()) {
    std::error_code ignored;
    for (fs::directory_iterator it(path_, ignored), end; !ignored && it != end; it.increment(ignored))
      if (it->path().filename() != lock_file) fs::remove_all(it->path(), ignored);
    // While the lock file is there, no other server can take the folder; after it has gone, one
    // that comes makes its own, and the removal of the folder then fails and leaves it alone.
    fs::remove(fs::path(path_) / lock_file, ignored);
    fs::remove(path_, ignored);
  }
  ::close(lock_fd_);
}

}  // namespace vantorel::host
