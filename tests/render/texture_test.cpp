/*
 * Checks the reduction of an image made of four uniform quadrants to a 2 x 2 image with one pixel
 * for each. Test images are built quadrant by quadrant, passed to checker_pattern(), and the
 * result is compared byte for byte with the expected pixels, or must be empty when the image does
 * not qualify. Nothing is rendered.
 */
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "engine/render/texture_cache.h"

namespace vantorel::render {
namespace {

using Rgba = std::array<std::uint8_t, 4>;
constexpr Rgba kA{173, 199, 239, 255}, kB{255, 255, 255, 255}, kC{10, 20, 30, 255};

// A w x h image whose four quadrants have the given colours (top left, top right, bottom left,
// bottom right); `odd` recolours one pixel of the bottom right quadrant.
Image quadrants(int w, int h, Rgba tl, Rgba tr, Rgba bl, Rgba br, std::optional<Rgba> odd = {}) {
  Image image{w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Halves round down, so a width of 15 gives 7 columns on the left and 8 on the right, which
      // is no even split.
      Rgba c = y < h / 2 ? (x < w / 2 ? tl : tr) : (x < w / 2 ? bl : br);
      // This is the last pixel in row order, so a comparison that stops early misses it.
      if (odd && x == w - 1 && y == h - 1) c = *odd;
      for (const std::uint8_t v : c) image.rgba.push_back(v);
    }
  return image;
}

std::vector<std::uint8_t> pattern(Rgba tl, Rgba tr, Rgba bl, Rgba br) {
  std::vector<std::uint8_t> out;
  for (const Rgba& c : {tl, tr, bl, br}) out.insert(out.end(), c.begin(), c.end());
  return out;
}

TEST(CheckerPattern, FourUniformSquaresBecomeTheirTwoByTwoPattern) {
  struct Case {
    const char* what;
    Image image;
    std::optional<std::vector<std::uint8_t>> expected;
  };
  const Case cases[] = {
      {"ground checker", quadrants(256, 256, kA, kB, kB, kA), pattern(kA, kB, kB, kA)},
      {"wide, four colours", quadrants(8, 4, kA, kB, kC, kA), pattern(kA, kB, kC, kA)},
      {"already 2 x 2", quadrants(2, 2, kB, kA, kA, kB), pattern(kB, kA, kA, kB)},
      {"one pixel off", quadrants(16, 16, kA, kB, kB, kA, kC), std::nullopt},
      {"odd width", quadrants(15, 16, kA, kB, kB, kA), std::nullopt},
      {"one pixel", quadrants(1, 1, kA, kA, kA, kA), std::nullopt},
      {"no pixels", Image{}, std::nullopt},
  };
  // The 8 x 4 case shows that the quadrants need not be square: each is 4 x 2.
  for (const Case& c : cases) {
    const std::optional<Image> found = checker_pattern(c.image);
    ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.what;
    // Both sides are known to agree here, so past this line the expected value exists too.
    if (!found) continue;
    EXPECT_EQ(found->width, 2) << c.what;
    EXPECT_EQ(found->height, 2) << c.what;
    EXPECT_EQ(found->rgba, *c.expected) << c.what;
  }
}

}  // namespace
}  // namespace vantorel::render
