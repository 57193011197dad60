#pragma once
// Command line of vantorel-web.
#include <filesystem>
#include <string>
#include <vector>

#include "client/client.h"
#include "session/options.h"

namespace vantorel::web {

using session::UsageError;

struct WebOptions {
  // Exactly one of the two: a scene file to start a server on, or the socket of a running one.
  std::filesystem::path scene;
  std::filesystem::path socket;
  client::ImageSize viewport;  // the server's frame size
  std::filesystem::path data_dir = "data";
  std::filesystem::path tmp_dir;  // default: vantorel-web-<uid> in $TMPDIR, else in /tmp
  std::filesystem::path server_binary;
  std::filesystem::path page_dir;
  std::string address = "127.0.0.1";
  unsigned short port = 8080;
  int jpeg_quality = 85;
  bool help = false;
};

// `args` without the program name. Throws UsageError naming the bad option or value.
WebOptions parse_web_options(const std::vector<std::string>& args);
std::string web_usage_text();

}  // namespace vantorel::web
