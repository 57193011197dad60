/*
 * Arranges images in a grid of equal cells on a white sheet. sheet_layout does the arithmetic and
 * enforces the limits for two callers: one copies images held in memory, the other first reads
 * only the sizes of PNG files and then has each file's pixels written to its place, so it keeps no
 * separate image per file.
 */
#include "client/contact_sheet.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace vantorel::client {
namespace {

RgbaImage white_sheet(ImageSize size) {
  RgbaImage sheet;
  sheet.size = size;
  // Setting every byte to 0xff gives opaque white in RGBA, which shows in the gaps and beside
  // images smaller than their cell.
  sheet.pixels.assign(size.rgba_bytes(), char(0xff));
  return sheet;
}

// Byte position of a pixel given as (x, y): on a sheet 100 wide, (10, 2) is at (2 * 100 + 10) * 4
// = 840.
std::size_t offset(const RgbaImage& sheet, std::pair<int, int> origin) {
  return (std::size_t(origin.second) * std::size_t(sheet.size.width) + std::size_t(origin.first)) * 4;
}

}  // namespace

SheetLayout sheet_layout(const std::vector<ImageSize>& sizes, int columns, int gap) {
  if (sizes.empty()) throw std::invalid_argument("a contact sheet needs at least one image");
  if (columns < 1) throw std::invalid_argument("a contact sheet needs at least one column, not " + std::to_string(columns));
  int cell_w = 0, cell_h = 0;
  for (const ImageSize& size : sizes) {
    // The widest and the tallest image may be different ones; the cell must hold both.
    cell_w = std::max(cell_w, size.width);
    cell_h = std::max(cell_h, size.height);
  }
  const std::int64_t count = std::int64_t(sizes.size());
  // Columns beyond the image count would only add white space, so 3 images in 5 columns use 3.
  // Rows round up: 7 images in 3 columns need (7 + 2) / 3 = 3.
  const std::int64_t cols = std::min<std::int64_t>(columns, count);
  const std::int64_t rows = (count + cols - 1) / cols;
  const std::int64_t width = gap + cols * (cell_w + gap), height = gap + rows * (cell_h + gap);
  // Tested on the 64-bit values, before the sides are narrowed to int and before a caller
  // allocates the sheet.
  if (width * height > max_sheet_pixels) {
    throw std::invalid_argument("a contact sheet of " + std::to_string(width) + "x" + std::to_string(height) +
                                " pixels is more than " + std::to_string(max_sheet_pixels) +
                                "; give fewer frames or another number of columns");
  }
  SheetLayout layout{{int(width), int(height)}, {}};
  for (std::int64_t k = 0; k < count; ++k) {
    // Fills row by row, each image at its cell's top left. With a gap of 10 and cells of 320x240
    // in 3 columns, k = 4 is column 1, row 1, at (340, 260).
    layout.origins.emplace_back(int(gap + (k % cols) * (cell_w + gap)), int(gap + (k / cols) * (cell_h + gap)));
  }
  return layout;
}

RgbaImage contact_sheet(const std::vector<RgbaImage>& images, int columns, int gap) {
  std::vector<ImageSize> sizes;
  for (const RgbaImage& image : images) sizes.push_back(image.size);
  const SheetLayout layout = sheet_layout(sizes, columns, gap);
  RgbaImage sheet = white_sheet(layout.size);
  for (std::size_t k = 0; k < images.size(); ++k) {
    const RgbaImage& image = images[k];
    const std::size_t row_bytes = std::size_t(image.size.width) * 4, to = offset(sheet, layout.origins[k]);
    for (int y = 0; y < image.size.height; ++y) {
      // Sheet rows are longer than image rows, so each row is copied on its own. The image must
      // hold width * height * 4 bytes.
      std::memcpy(sheet.pixels.data() + to + std::size_t(y) * std::size_t(sheet.size.width) * 4,
                  image.pixels.data() + std::size_t(y) * row_bytes, row_bytes);
    }
  }
  return sheet;
}

RgbaImage contact_sheet_of_files(const std::vector<std::filesystem::path>& files, int columns, int gap) {
  std::vector<ImageSize> sizes;
  for (const std::filesystem::path& file : files) sizes.push_back(read_png_size(file));
  const SheetLayout layout = sheet_layout(sizes, columns, gap);
  RgbaImage sheet = white_sheet(layout.size);
  for (std::size_t k = 0; k < files.size(); ++k) {
    // The last argument is the byte length of a sheet row, the step from one image row to the
    // next.
    read_rgba_png_into(files[k], sizes[k], sheet.pixels.data() + offset(sheet, layout.origins[k]), std::size_t(sheet.size.width) * 4);
  }
  return sheet;
}

}  // namespace vantorel::client
