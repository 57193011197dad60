#pragma once
// The temporary directory that the server owns for a run. The server marks every directory it
// creates, and empties an existing one only when it carries that mark or is empty, so a user's
// directory given by mistake is never wiped.
#include <string>

namespace vantorel::host {

// The name of the mark file inside an owned temporary directory.
inline constexpr const char* owner_mark = ".vantorel-tmp";

// Throws std::invalid_argument naming tmp_dir and the reason when it is "/", is not a directory
// (a plain file, a symbolic link, ...), is, contains or lies inside the data directory or the
// scene file's folder, or is an existing directory with content and without the mark.
void check_temp_dir(const std::string& tmp_dir, const std::string& data_dir, const std::string& scene_path);

// Deletes an owned tmp_dir, then creates it (with missing parents) with mode 0700 whatever the
// umask, and marks it. Call after check_temp_dir.
void prepare_temp_dir(const std::string& tmp_dir);

// Deletes tmp_dir with its content when it still exists and carries the mark.
void remove_temp_dir(const std::string& tmp_dir) noexcept;

}  // namespace vantorel::host
