#pragma once
// Frames side by side in one image, for a look at a run at a glance.
#include <cstdint>
#include <vector>

#include "client/png_file.h"

namespace vantorel::client {

// The largest sheet made: 1 GiB of RGBA.
inline constexpr std::int64_t max_sheet_pixels = std::int64_t(1) << 28;

// Lays the images out left to right in rows of `columns`, each in a cell as large as the largest
// image, on a white background with a `gap` pixel margin. Throws for no images, no columns or a
// sheet larger than max_sheet_pixels.
RgbaImage contact_sheet(const std::vector<RgbaImage>& images, int columns, int gap = 8);

}  // namespace vantorel::client
