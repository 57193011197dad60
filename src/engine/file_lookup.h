#pragma once
// Finding model files the way the loader promises: URDF paths and the mesh names inside them.
#include <optional>
#include <string>

namespace vantorel::engine {

// A URDF path as given, or below "./data", "../data", ... up to four levels up.
std::optional<std::string> find_urdf_file(const std::string& path);

// A mesh filename from a URDF (file://, package:// and model:// prefixes stripped),
// looked up as given, then beside the URDF and in its ancestor directories, then in
// "./", "../" and "../../". Answers an absolute path.
std::optional<std::string> find_mesh_file(const std::string& filename, const std::string& urdf_path);

}  // namespace vantorel::engine
