#pragma once
// Frames side by side in one image, for a look at a run at a glance.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "client/png_file.h"

namespace vantorel::client {

// The largest sheet made: 1 GiB of RGBA.
inline constexpr std::int64_t max_sheet_pixels = std::int64_t(1) << 28;

// Where the images go: left to right in rows of `columns`, each in a cell as large as the largest
// image, with a `gap` pixel margin.
struct SheetLayout {
  ImageSize size;
  std::vector<std::pair<int, int>> origins;  // each image's top left corner (x, y)
};
// Throws std::invalid_argument for no images, no columns or a sheet larger than max_sheet_pixels.
SheetLayout sheet_layout(const std::vector<ImageSize>& sizes, int columns, int gap = 8);

// The images laid out by sheet_layout on a white background; throws as it does.
RgbaImage contact_sheet(const std::vector<RgbaImage>& images, int columns, int gap = 8);
// The same of PNG files. Every file's header is read and the sheet's size checked before anything
// is decoded, and each file is decoded straight into its cell, so a sheet costs its own memory and
// one that is too large is refused at once.
RgbaImage contact_sheet_of_files(const std::vector<std::filesystem::path>& files, int columns, int gap = 8);

}  // namespace vantorel::client
