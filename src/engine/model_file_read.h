#pragma once
// Reading the files that make up models (URDF, meshes, images) within bounds: regular files only,
// so that a FIFO or a device cannot block or flood the reader, and none larger than a model needs.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vantorel::engine {

// The largest model file read.
constexpr std::uintmax_t max_model_file_bytes = std::uintmax_t{64} << 20;
// The most links one URDF model (a merged robot included) may have.
constexpr std::size_t max_model_links = 512;

// A model file that cannot be read as a file (missing, not a regular file, too large) or holds
// too many links. The message names the file and the reason, never anything of its contents.
class ModelFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws ModelFileError unless `path` is a regular file of at most max_model_file_bytes.
void check_model_file(const std::string& path);
// The whole file, after the checks of check_model_file made on the opened file itself.
std::string read_model_file(const std::string& path);

}  // namespace vantorel::engine
