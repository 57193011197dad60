#pragma once
#include <filesystem>
#include <string_view>

#include "client/client.h"

namespace vantorel::client {

// Writes 8-bit RGBA pixels, top row first, as a PNG file. Throws naming the file on failure.
void write_rgba_png(const std::filesystem::path& file, std::string_view rgba, ImageSize size);

}  // namespace vantorel::client
