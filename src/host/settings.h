#pragma once
// The command line of the server, read and checked before anything on disk is touched.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantorel::host {

// The largest frame side the renderers take (GL_MAX_RENDERBUFFER_SIZE of Mesa's llvmpipe and of
// common GPUs).
constexpr int max_frame_side = 16384;

struct Settings {
  int width = 0;
  int height = 0;
  std::string scene_path, data_dir, tmp_dir;
};

// Reads the five arguments (later ones are ignored). Throws std::invalid_argument naming the
// argument and the reason: a size that is not a decimal integer in 1..max_frame_side, a scene
// path that is not a regular file of at most max_scene_bytes (what a scene load reads), a data
// directory that is not a directory, or a temporary directory that is not safe to own (see
// temp_dir.h).
Settings read_settings(const std::vector<std::string>& args, std::size_t max_scene_bytes);

// The last component of the scene path: everything after its last "/".
std::string scene_name(const std::string& scene_path);
// `tmp_dir` joined with the scene name and ".sock".
std::string socket_path(const std::string& tmp_dir, const std::string& scene_path);

}  // namespace vantorel::host
