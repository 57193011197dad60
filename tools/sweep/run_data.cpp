/*
 * Gives a run a data folder that reads like the shared one but takes the server's generated models
 * by itself: those are copied, and the other entries become symbolic links. check_data_folder()
 * bounds the cost and has to pass first, because make_run_data() checks nothing itself.
 */
#include "sweep/run_data.h"

#include <stdexcept>
#include <string>

namespace vantorel::sweep {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void refuse(const fs::path& data, const std::string& why) {
  throw std::invalid_argument("the data folder '" + data.string() + "' " + why);
}

void check_generated_models(const fs::path& data) {
  const fs::path models = data / kGeneratedModels;
  // symlink_status does not follow links, so a models entry that is itself a symbolic link is
  // refused, even when it leads to a folder.
  const fs::file_status status = fs::symlink_status(models);
  if (!fs::exists(status)) return;
  if (!fs::is_directory(status)) refuse(data, std::string("has an ") + kGeneratedModels + " that is not a folder, where the server writes generated models");
  std::uintmax_t bytes = 0;
  std::size_t files = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(models)) {
    const fs::file_status s = entry.symlink_status();
    if (fs::is_directory(s)) continue;
    if (!fs::is_regular_file(s)) {
      refuse(data, "holds '" + entry.path().string() + "', which is not a folder or a regular file: " + kGeneratedModels +
                       "/ is copied into every run");
    }
    bytes += entry.file_size();
    // Tested for each file, so the walk ends at the first one over a bound instead of crossing a
    // huge tree. Exactly 10,000 files still pass.
    if (++files > kMaxDataEntries || bytes > kMaxCopiedBytes) {
      refuse(data, std::string("has an ") + kGeneratedModels + "/ of more than " + std::to_string(kMaxDataEntries) +
                       " files or " + std::to_string(kMaxCopiedBytes >> 20) + " MiB, which is copied into every run");
    }
  }
}

}  // namespace

void check_data_folder(const fs::path& data) {
  if (!fs::is_directory(data)) refuse(data, "is not a folder");
  std::size_t entries = 0;
  for (auto it = fs::directory_iterator(data); it != fs::directory_iterator(); ++it) {
    if (++entries > kMaxDataEntries) {
      refuse(data, "has more than " + std::to_string(kMaxDataEntries) + " entries, each of which every run links");
    }
  }
  check_generated_models(data);
}

void make_run_data(const fs::path& data, const fs::path& run_data) {
  fs::create_directory(run_data);
  for (const fs::directory_entry& entry : fs::directory_iterator(data)) {
    const fs::path name = entry.path().filename();
    if (name == kGeneratedModels) {
      fs::copy(entry.path(), run_data / name, fs::copy_options::recursive);
    } else {
      // A relative target would be looked up from run_data rather than from the working directory,
      // so the link needs an absolute path.
      fs::create_symlink(fs::absolute(entry.path()), run_data / name);
    }
  }
}

}  // namespace vantorel::sweep
