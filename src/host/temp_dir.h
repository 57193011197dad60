#pragma once
// The temporary directory that the server owns for a run. The server marks every directory it
// creates, and empties an existing one only when it carries that mark or is empty, so a user's
// directory given by mistake is never wiped. A running server holds a lock on a file inside it
// for its whole life, so that a second server given the same directory is refused instead of
// wiping the first one's socket; the kernel lets go of the lock when a server dies, however it
// dies, so the folder of a killed server is taken over.
#include <string>

namespace vantorel::host {

// The name of the mark file inside an owned temporary directory.
inline constexpr const char* owner_mark = ".vantorel-tmp";
// The name of the lock file: a running server holds an exclusive flock() on it.
inline constexpr const char* lock_file = ".vantorel-lock";

// Throws std::invalid_argument naming tmp_dir and the reason when it is "/", is not a directory
// (a plain file, a symbolic link, ...), is, contains or lies inside the data directory or the
// scene file's folder, or is an existing directory with content and without the mark (or the
// lock file).
void check_temp_dir(const std::string& tmp_dir, const std::string& data_dir, const std::string& scene_path);

class OwnedTempDir {
 public:
  // Creates tmp_dir (with missing parents) when it is missing and takes its lock; throws
  // std::runtime_error naming tmp_dir when another running server holds the lock. Nothing else
  // in the directory is touched yet. Call after check_temp_dir.
  explicit OwnedTempDir(std::string tmp_dir);
  // Once prepared, deletes the directory with its content when it still exists, carries the
  // mark and is still the one locked here; the lock file goes last.
  ~OwnedTempDir();
  OwnedTempDir(const OwnedTempDir&) = delete;
  OwnedTempDir& operator=(const OwnedTempDir&) = delete;

  // Empties the directory (the lock file stays), gives it mode 0700 whatever the umask and marks
  // it. Call once nothing else is known to use it.
  void prepare();
  const std::string& path() const { return path_; }

 private:
  bool still_ours() const;

  std::string path_;
  int lock_fd_ = -1;
  bool prepared_ = false;
};

}  // namespace vantorel::host
