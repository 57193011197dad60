#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "client/client.h"

namespace vantorel::client {

// Writes 8-bit RGBA pixels, top row first, as a PNG file. Throws naming the file on failure.
void write_rgba_png(const std::filesystem::path& file, std::string_view rgba, ImageSize size);

struct RgbaImage {
  std::string pixels;  // 8-bit RGBA, top row first
  ImageSize size;
};
// Reads any PNG as 8-bit RGBA. Throws naming the file on failure.
RgbaImage read_rgba_png(const std::filesystem::path& file);

}  // namespace vantorel::client
