// Frames laid out in rows on a white sheet, each in a cell as large as the largest frame.
#include <gtest/gtest.h>

#include "client/contact_sheet.h"
#include "support/temp_dir.h"

namespace vantorel::client {
namespace {

RgbaImage filled(int width, int height, char value) {
  return {std::string(std::size_t(width) * std::size_t(height) * 4, value), {width, height}};
}

char at(const RgbaImage& image, int x, int y) { return image.pixels[(std::size_t(y) * std::size_t(image.size.width) + std::size_t(x)) * 4]; }

TEST(ContactSheet, LaysFramesOutInRowsOfCellsAsLargeAsTheLargest) {
  const RgbaImage sheet = contact_sheet({filled(4, 2, 1), filled(2, 3, 2), filled(1, 1, 3)}, 2, 1);
  EXPECT_EQ(sheet.size.width, 1 + 2 * (4 + 1));
  EXPECT_EQ(sheet.size.height, 1 + 2 * (3 + 1));
  EXPECT_EQ(at(sheet, 1, 1), 1);
  EXPECT_EQ(at(sheet, 4, 2), 1);
  EXPECT_EQ(at(sheet, 6, 3), 2) << "second cell, same row";
  EXPECT_EQ(at(sheet, 1, 5), 3) << "third frame starts the second row";
  EXPECT_EQ(at(sheet, 1, 3), char(0xff)) << "below the first frame: background";
  EXPECT_THROW(contact_sheet({}, 2), std::invalid_argument);
  EXPECT_THROW(contact_sheet({filled(1, 1, 0)}, 0), std::invalid_argument);
  // Two of the largest frames side by side would make 2^29 pixels (only their sizes are read
  // before the sheet is refused).
  const RgbaImage largest{std::string(), {16384, 16384}};
  EXPECT_THROW(contact_sheet({largest, largest}, 2, 0), std::invalid_argument);
}

TEST(ContactSheet, PngFilesRoundTrip) {
  test::TempDir dir("vantorel-sheet");
  const RgbaImage image = filled(3, 2, 7);
  write_rgba_png(dir.path() / "a.png", image.pixels, image.size);
  const RgbaImage back = read_rgba_png(dir.path() / "a.png");
  EXPECT_EQ(back.pixels, image.pixels);
  EXPECT_EQ(back.size.width, 3);
  EXPECT_THROW(read_rgba_png(dir.path() / "missing.png"), std::runtime_error);
  EXPECT_THROW(read_rgba_png(dir.path()), std::runtime_error) << "a folder";
  // A header that claims 20000 x 20000 pixels is refused before anything is allocated.
  const RgbaImage wide = filled(20000, 1, 0);
  write_rgba_png(dir.path() / "wide.png", wide.pixels, wide.size);
  try {
    read_rgba_png(dir.path() / "wide.png");
    ADD_FAILURE() << "a 20000-pixel side was read";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("larger than a frame may be"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace vantorel::client
