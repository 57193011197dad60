#pragma once
// Replacing a file so that a failure or a kill part-way never loses its previous content.
#include <string>

namespace vantorel::host {

// Writes `text` to a new temporary file beside the file that `path` names (the target of a
// symbolic link, which stays a link), syncs it, gives it the old file's mode, and renames it over
// the old file. Temporary files that an earlier, interrupted replacement left beside it are
// removed first. Throws std::system_error naming the file.
void replace_file(const std::string& path, const std::string& text);

}  // namespace vantorel::host
