#pragma once
// The listening side of the example peers: a Unix stream socket at a path and blocking transfers.
#include <filesystem>
#include <string>
#include <string_view>

#include "net/unique_fd.h"

namespace vantorel::peers {

class ListeningSocket {
 public:
  // Replaces a stale socket file at `path`; throws naming the path on failure.
  explicit ListeningSocket(std::filesystem::path path);
  ~ListeningSocket();
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  net::UniqueFd accept();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  net::UniqueFd fd_;
};

// Writes every byte; false when the reader went away.
bool write_all(int fd, std::string_view bytes);
// Reads until the writer closes; the bytes that came.
std::string read_to_end(int fd);

}  // namespace vantorel::peers
