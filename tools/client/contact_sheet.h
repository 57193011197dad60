#pragma once
// Frames side by side in one image, for a look at a run at a glance.
#include <vector>

#include "client/png_file.h"

namespace vantorel::client {

// Lays the images out left to right in rows of `columns`, each in a cell as large as the largest
// image, on a white background with a `gap` pixel margin. Throws for no images or no columns.
RgbaImage contact_sheet(const std::vector<RgbaImage>& images, int columns, int gap = 8);

}  // namespace vantorel::client
