#pragma once
// Where and how primitives write their generated model files: only inside the data directory.
#include <filesystem>
#include <string>
#include <string_view>

namespace vantorel {

// The data directory's folder that holds every generated model file; the shipped models lie
// elsewhere and are never overwritten.
inline const std::string generated_models_folder = "objects";

// `relative` joined to `data_dir`, normalised. Refuses (std::invalid_argument naming the path) a
// path that is absolute, climbs out of the data directory with "..", names no file, or lies
// outside the generated models' folder.
std::filesystem::path model_file_path(const std::string& data_dir, const std::string& relative);

// Creates or overwrites `file` with exactly `text`; throws std::runtime_error naming the file
// and the system's reason when it cannot be written.
void write_model_file(const std::filesystem::path& file, std::string_view text);

}  // namespace vantorel
