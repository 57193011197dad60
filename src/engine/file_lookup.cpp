/*
 * Turns URDF and mesh names into absolute, normalised paths of existing regular files, or nullopt
 * when every candidate fails. Both finders try the given name first and give up at once on an
 * absolute one that misses, since prefixes only suit relative names. The first hit wins, so the
 * order of candidates decides between files of the same name.
 */
#include "engine/file_lookup.h"

#include <filesystem>
#include <vector>

namespace vantorel::engine {
namespace fs = std::filesystem;

namespace {

bool file_exists(const fs::path& p) {
  std::error_code ec;
  // The error_code overload answers false for a missing or unreachable path instead of throwing.
  return fs::is_regular_file(p, ec);
}

std::string absolute_text(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return (ec ? p : abs).lexically_normal().string();
}

std::string strip_prefix(std::string name, const std::string& prefix) {
  if (name.rfind(prefix, 0) == 0) name.erase(0, prefix.size());
  return name;
}

}  // namespace

std::optional<std::string> find_urdf_file(const std::string& path) {
  if (file_exists(path)) return absolute_text(path);
  if (fs::path(path).is_absolute()) return std::nullopt;
  std::vector<std::string> prefixes{"./data/"};
  std::string up;
  for (int level = 0; level < 4; ++level) {
    up += "../";
    prefixes.push_back(up);
    prefixes.push_back(up + "data/");
  }
  for (const auto& prefix : prefixes) {
    if (file_exists(prefix + path)) return absolute_text(prefix + path);
  }
  return std::nullopt;
}

std::optional<std::string> find_mesh_file(const std::string& filename, const std::string& urdf_path) {
  std::string name = strip_prefix(filename, "file://");
  name = strip_prefix(name, "package://");
  name = strip_prefix(name, "model://");
  if (file_exists(name)) return absolute_text(name);
  if (fs::path(name).is_absolute()) return std::nullopt;
  // For urdf_path "models/arm/a.urdf" this tries models/arm, then models, and ends on the empty
  // parent. An absolute path ends at the root, which is its own parent.
  for (fs::path dir = fs::path(urdf_path).parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (file_exists(dir / name)) return absolute_text(dir / name);
    if (dir == dir.parent_path()) break;
  }
  for (const char* prefix : {"./", "../", "../../"}) {
    if (file_exists(fs::path(prefix) / name)) return absolute_text(fs::path(prefix) / name);
  }
  return std::nullopt;
}

}  // namespace vantorel::engine
