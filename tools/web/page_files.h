#pragma once
// The page's own files, read once at start. Nothing else is ever served: a path that is not one
// of them is unknown, whatever the file system holds.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace vantorel::web {

struct PageFile {
  std::string content_type;
  std::string body;
};

class PageFiles {
 public:
  // Reads index.html, viewer.js and viewer.css from `dir`; throws naming a file it cannot read.
  explicit PageFiles(const std::filesystem::path& dir);
  // The file served at a URL path ("/" is index.html), or nullptr.
  const PageFile* find(std::string_view path) const;

 private:
  std::map<std::string, PageFile, std::less<>> files_;
};

}  // namespace vantorel::web
