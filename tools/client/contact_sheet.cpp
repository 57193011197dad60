#include "client/contact_sheet.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace vantorel::client {

RgbaImage contact_sheet(const std::vector<RgbaImage>& images, int columns, int gap) {
  if (images.empty()) throw std::invalid_argument("a contact sheet needs at least one image");
  if (columns < 1) throw std::invalid_argument("a contact sheet needs at least one column, not " + std::to_string(columns));
  int cell_w = 0, cell_h = 0;
  for (const RgbaImage& image : images) {
    cell_w = std::max(cell_w, image.size.width);
    cell_h = std::max(cell_h, image.size.height);
  }
  const int count = int(images.size());
  const int cols = std::min(columns, count);
  const int rows = (count + cols - 1) / cols;
  const std::int64_t width = gap + std::int64_t(cols) * (cell_w + gap), height = gap + std::int64_t(rows) * (cell_h + gap);
  if (width * height > max_sheet_pixels) {
    throw std::invalid_argument("a contact sheet of " + std::to_string(width) + "x" + std::to_string(height) +
                                " pixels is more than " + std::to_string(max_sheet_pixels) +
                                "; give fewer frames or another number of columns");
  }
  RgbaImage sheet;
  sheet.size = {int(width), int(height)};
  sheet.pixels.assign(sheet.size.rgba_bytes(), char(0xff));
  for (int k = 0; k < count; ++k) {
    const RgbaImage& image = images[std::size_t(k)];
    const int x0 = gap + (k % cols) * (cell_w + gap), y0 = gap + (k / cols) * (cell_h + gap);
    const std::size_t row_bytes = std::size_t(image.size.width) * 4;
    for (int y = 0; y < image.size.height; ++y) {
      const std::size_t to = (std::size_t(y0 + y) * std::size_t(sheet.size.width) + std::size_t(x0)) * 4;
      std::memcpy(sheet.pixels.data() + to, image.pixels.data() + std::size_t(y) * row_bytes, row_bytes);
    }
  }
  return sheet;
}

}  // namespace vantorel::client
