#pragma once
// The command line of vantorel-detect and the reply it builds from it.
#include <optional>
#include <string>
#include <vector>

namespace vantorel::detect {

struct Options {
  std::string socket_path;       // where to listen
  std::vector<std::string> points;  // "x,y,z[,rx,ry,rz]" each, in the camera's frame
  std::optional<std::string> reply;  // a reply text sent as it stands, instead of the points
  int count = 0;                     // connections to answer before exiting; 0: no limit
  bool help = false;
};

// Throws std::invalid_argument naming the bad option or value.
Options parse_options(const std::vector<std::string>& args);
std::string usage();
// The reply: a list with one record {'mat': <4x4 rows>} per point, in the literal notation.
std::string reply_text(const Options& options);

}  // namespace vantorel::detect
