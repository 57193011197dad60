#pragma once
// PNG files of the example peers: 8-bit RGB(A) colour and 16-bit grey depth in millimetres.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantorel::peers {

struct Image {
  std::uint32_t width = 0, height = 0;
  int channels = 0;                 // 1, 3 or 4
  int bit_depth = 8;                // 8 or 16
  std::vector<std::uint16_t> data;  // channels values per pixel, row by row from the top
};

// Creates `file`, never overwriting one that exists; throws std::runtime_error naming the file on
// failure.
void write_png(const std::filesystem::path& file, const Image& image);
// Colour files come back as 8-bit RGB or RGBA, grey files as 8- or 16-bit grey. Only a regular
// file is read, and only an image within the frame limits (frame_limits.h) is decoded.
Image read_png(const std::filesystem::path& file);

}  // namespace vantorel::peers
