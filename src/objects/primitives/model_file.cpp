/*
 * Checks where a generated model may go and writes it there. Callers first turn a relative name
 * into a path with model_file_path, whose refusals are thrown before the disk is touched, and then
 * pass the result to write_model_file, which reports system failures as runtime errors.
 */
#include "objects/primitives/model_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace vantorel {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::runtime_error write_error(const std::filesystem::path& file, int error) {
  return std::runtime_error("cannot write the model file '" + file.string() + "': " + std::strerror(error));
}

}  // namespace

std::filesystem::path model_file_path(const std::string& data_dir, const std::string& relative) {
  const std::filesystem::path given(relative);
  if (given.is_absolute() || given.has_root_path())
    throw std::invalid_argument("model path '" + relative + "' must be relative to the data directory");
  // The checks run on the normalised form, so dots cannot hide the real target:
  // "objects/a/../b.urdf" becomes "objects/b.urdf" and passes, while "objects/../../b.urdf"
  // becomes "../b.urdf" and is refused.
  const std::filesystem::path normal = given.lexically_normal();
  if (!normal.empty() && *normal.begin() == "..")
    throw std::invalid_argument("model path '" + relative + "' leads out of the data directory");
  // An empty path stops here too, which keeps the dereference of begin() below valid.
  if (!normal.has_filename() || normal == ".")
    throw std::invalid_argument("model path '" + relative + "' names no file");
  if (*normal.begin() != generated_models_folder)
    throw std::invalid_argument("model path '" + relative + "' must lie in the data directory's " +
                                generated_models_folder + "/ folder, where generated models are written");
  return std::filesystem::path(data_dir) / normal;
}

void write_model_file(const std::filesystem::path& file, std::string_view text) {
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(file.c_str(), "wb"));
  if (!out) throw write_error(file, errno);
  if (std::fwrite(text.data(), 1, text.size(), out.get()) != text.size()) throw write_error(file, errno);
  // Buffered bytes may fail to reach the disk until closing, so its result counts as well.
  // release() keeps the deleter from closing the stream a second time.
  if (std::fclose(out.release()) != 0) throw write_error(file, errno);
}

}  // namespace vantorel
