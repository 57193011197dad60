#pragma once
// Input files of the example peers: regular files only (a FIFO or a device such as /dev/zero is
// refused at once instead of blocking or growing without end), of a bounded size.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace vantorel::peers {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Opens `file` for reading. Throws std::runtime_error naming the file when it cannot be opened,
// is not a regular file or holds more than `max_bytes`; `size` receives its size.
File open_regular_file(const std::filesystem::path& file, std::uint64_t max_bytes, std::uint64_t* size = nullptr);
// The whole of `file`, under the same checks.
std::string read_regular_file(const std::filesystem::path& file, std::uint64_t max_bytes);
// Creates `file` for writing; throws naming it when it exists already or cannot be made, so that
// nothing earlier is ever overwritten.
File create_new_file(const std::filesystem::path& file);

}  // namespace vantorel::peers
