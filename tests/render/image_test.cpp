/*
 * Writes small PNG and JPEG files and checks that load_image returns them as four bytes per pixel,
 * and that a failed load throws with the path in its message.
 */
#include "engine/render/image.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "support/temp_dir.h"

namespace vantorel::render {
namespace {

// Red encodes the column and green the row, so a flipped or transposed image shows up at once.
// Values are 8 apart and fit a byte up to 32 pixels a side; at 24 x 16 the largest is 23 * 8 =
// 184.
std::vector<unsigned char> gradient(int w, int h) {
  std::vector<unsigned char> rgb;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) rgb.insert(rgb.end(), {(unsigned char)(x * 8), (unsigned char)(y * 8), 200});
  return rgb;
}

TEST(LoadImage, ReadsPngAndJpegAsRgbaTopRowFirst) {
  const int w = 24, h = 16;
  const auto rgb = gradient(w, h);
  const test::TempDir work("vantorel-image-test");
  const auto& dir = work.path();
  const std::string png = (dir / "vantorel_image_test.png").string(), jpg = (dir / "vantorel_image_test.jpg").string();
  ASSERT_TRUE(stbi_write_png(png.c_str(), w, h, 3, rgb.data(), w * 3));
  ASSERT_TRUE(stbi_write_jpg(jpg.c_str(), w, h, 3, rgb.data(), 100));
  struct Case { std::string path; int tolerance; };
  // PNG is lossless and must match exactly. JPEG loses a little even at quality 100.
  for (const Case& c : {Case{png, 0}, Case{jpg, 12}}) {
    const Image image = load_image(c.path);
    ASSERT_EQ(image.width, w);
    ASSERT_EQ(image.height, h);
    ASSERT_EQ(image.rgba.size(), std::size_t(w * h * 4));
    for (int y = 0; y < h; y += 5)
      for (int x = 0; x < w; x += 7) {
        const unsigned char* p = &image.rgba[std::size_t(4 * (y * w + x))];
        EXPECT_LE(std::abs(p[0] - x * 8), c.tolerance) << c.path << " " << x << "," << y;
        EXPECT_LE(std::abs(p[1] - y * 8), c.tolerance) << c.path << " " << x << "," << y;
        // The files hold three channels, so the loader has to fill in an opaque alpha.
        EXPECT_EQ(p[3], 255);
      }
  }
}

TEST(LoadImage, MissingOrBrokenFileFailsNamingIt) {
  const test::TempDir dir("vantorel-image-test");
  const auto broken = dir.path() / "broken.png";
  FILE* f = std::fopen(broken.c_str(), "w");
  std::fputs("not a png", f);
  // Closing flushes the text, so the file exists and is readable but fails as an image, unlike the
  // missing path.
  std::fclose(f);
  for (const std::string& path : {std::string("/nonexistent/checker.png"), broken.string()}) {
    try {
      load_image(path);
      FAIL() << path;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vantorel::render
