/*
 * Loads the page's three files into a map from URL path to content type and body. Lookups match
 * the whole path exactly, so no request path is ever joined to a directory.
 */
#include "web/page_files.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantorel::web {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the page file '" + path.string() + "'");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

PageFiles::PageFiles(const std::filesystem::path& dir) {
  const std::pair<const char*, const char*> names[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"viewer.js", "text/javascript; charset=utf-8"},
      {"viewer.css", "text/css; charset=utf-8"},
  };
  // std::string("/") + name, not "/" + std::string(name), for which GCC 12 warns (-Wrestrict).
  for (const auto& [name, type] : names) files_[std::string("/") + name] = PageFile{type, read_file(dir / name)};
  // Comes after the loop, as at() throws until that key exists; "/" gets its own copy.
  files_["/"] = files_.at("/index.html");
}

const PageFile* PageFiles::find(std::string_view path) const {
  const auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

}  // namespace vantorel::web
