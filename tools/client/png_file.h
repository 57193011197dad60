#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "client/client.h"

namespace vantorel::client {

// Writes 8-bit RGBA pixels, top row first, as a PNG file. Throws naming the file on failure.
void write_rgba_png(const std::filesystem::path& file, std::string_view rgba, ImageSize size);
// The same PNG as bytes, for a file that is replaced whole (host/atomic_file.h). Throws naming
// `what` on failure.
std::string rgba_png_bytes(std::string_view rgba, ImageSize size, const std::string& what);

struct RgbaImage {
  std::string pixels;  // 8-bit RGBA, top row first
  ImageSize size;
};
// The largest image read: the largest frame a server renders.
inline constexpr std::uint32_t max_image_side = 16384;
inline constexpr std::uint64_t max_image_pixels = std::uint64_t(1) << 26;

// Reads a PNG in a regular file, at most max_image_side a side and max_image_pixels in all, as
// 8-bit RGBA. Throws naming the file on failure.
RgbaImage read_rgba_png(const std::filesystem::path& file);
// The pixel size that a PNG file's header gives, checked as read_rgba_png checks it; nothing is
// decoded.
ImageSize read_png_size(const std::filesystem::path& file);
// Decodes a PNG of `size` pixels (as read_png_size answered) into `rgba`, whose rows lie
// `row_bytes` apart (at least size.width * 4). Throws naming the file when it is not that size
// any more or does not decode.
void read_rgba_png_into(const std::filesystem::path& file, ImageSize size, char* rgba, std::size_t row_bytes);

}  // namespace vantorel::client
