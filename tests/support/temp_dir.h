#pragma once
// A fresh directory under the system's temporary directory, removed with its contents on destruction.
#include <filesystem>
#include <string>
#include <string_view>

namespace vantorel::test {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vantorel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to path()/relative, creating parent directories; returns the full path.
  std::filesystem::path write_file(const std::filesystem::path& relative, std::string_view content) const;
  // Copies a file or a whole directory tree to path()/relative; returns the full path.
  std::filesystem::path copy_in(const std::filesystem::path& source, const std::filesystem::path& relative) const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& file);

}  // namespace vantorel::test
