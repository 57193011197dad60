#include "host/temp_dir.h"

#include <sys/stat.h>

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
  if (!fs::is_empty(tmp_dir) && !fs::exists(fs::path(tmp_dir) / owner_mark))
    refuse(tmp_dir, "holds files and was not made by this server (no " + std::string(owner_mark) + ")");
}

void prepare_temp_dir(const std::string& tmp_dir) {
  if (fs::exists(fs::symlink_status(tmp_dir))) fs::remove_all(tmp_dir);
  fs::create_directories(tmp_dir);
  fs::permissions(tmp_dir, fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream mark(fs::path(tmp_dir) / owner_mark);
  if (!mark) throw std::runtime_error("cannot mark the temporary directory '" + tmp_dir + "'");
}

void remove_temp_dir(const std::string& tmp_dir) noexcept {
  std::error_code ignored;
  if (fs::exists(fs::path(tmp_dir) / owner_mark, ignored)) fs::remove_all(tmp_dir, ignored);
}

}  // namespace vantorel::host
