#pragma once
// Where and how primitives write their generated model files: only inside the data directory.
#include <filesystem>
#include <string>
#include <string_view>

namespace vantorel {

// `relative` joined to `data_dir`, normalised. Refuses (std::invalid_argument naming the path) a
// path that is absolute, climbs out of the data directory with "..", or names no file.
std::filesystem::path model_file_path(const std::string& data_dir, const std::string& relative);

// Creates or overwrites `file` with exactly `text`; throws std::runtime_error naming the file
// and the system's reason when it cannot be written.
void write_model_file(const std::filesystem::path& file, std::string_view text);

}  // namespace vantorel
