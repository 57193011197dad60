#pragma once
// The data folder of one run. The server reads its models from the data folder in place, and
// writes the models of primitive shapes into the folder's objects/, which runs at once must not
// share: a run's data folder holds a link to each entry of the sweep's data folder, and a copy of
// its objects/ (small: generated models and their folders).
#include <cstdint>
#include <filesystem>

namespace vantorel::sweep {

// The folder of generated models, as the server names it (src/objects/primitives/model_file.h).
inline constexpr const char* kGeneratedModels = "objects";
// Bounds of what one run links and copies.
constexpr std::size_t kMaxDataEntries = 10'000;             // entries of the data folder, files of objects/
constexpr std::uintmax_t kMaxCopiedBytes = 64ull << 20;     // bytes of objects/

// Throws naming the folder and what is wrong when runs cannot get a data folder made from it:
// not a folder, too many entries, or an objects/ that is too large or holds anything but folders
// and regular files.
void check_data_folder(const std::filesystem::path& data);

// Makes `run_data` (which must not exist) from `data`, which check_data_folder accepted.
void make_run_data(const std::filesystem::path& data, const std::filesystem::path& run_data);

}  // namespace vantorel::sweep
