#pragma once
// The command line of vantorel-detect and the reply it builds from it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "detect/depth_picks.h"

namespace vantorel::detect {

struct Options {
  std::string socket_path;       // where to listen
  std::vector<std::string> points;  // "x,y,z[,rx,ry,rz]" each, in the camera's frame
  std::optional<std::string> reply;  // a reply text sent as it stands, instead of the points
  // Depth mode: pick points computed from this depth file, read anew for every connection.
  std::optional<std::string> depth_file;
  std::uint32_t raw_width = 0, raw_height = 0;  // the size of a raw float32 depth file
  std::optional<CameraModel> camera;             // intrinsics and extrinsics, both required in depth mode
  PickSettings settings;
  int count = 0;                     // connections to answer before exiting; 0: no limit
  bool help = false;
};

// Throws session::UsageError (a std::invalid_argument) naming the bad option or value.
Options parse_options(const std::vector<std::string>& args);
std::string usage();
// The reply: a list with one record {'mat': <4x4 rows>} per point, in the literal notation.
// In depth mode the points are those found in the depth file now; throws when it cannot be read.
std::string reply_text(const Options& options);
// The reply for picks found in a frame.
std::string reply_of(const std::vector<Pick>& picks);

}  // namespace vantorel::detect
