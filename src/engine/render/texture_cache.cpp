/*
 * Uploads images as GL textures and keeps them by file path or by id, so repeated lookups reuse
 * the same texture. An image made of four plain quarters is shrunk to 2 x 2 pixels before upload.
 * The cache goes on owning the textures whose names it returns.
 */
#include "engine/render/texture_cache.h"

#include <cstring>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace vantorel::render {

namespace {

// Every pixel of the square [x0, x0 + w) x [y0, y0 + h) equals its first one.
bool uniform(const Image& image, int x0, int y0, int w, int h) {
  const std::uint8_t* first = &image.rgba[4 * (std::size_t(y0) * std::size_t(image.width) + std::size_t(x0))];
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x)
      if (std::memcmp(first, &image.rgba[4 * (std::size_t(y) * std::size_t(image.width) + std::size_t(x))], 4) != 0)
        return false;
  return true;
}

GlTexture upload_pixels(const Image& image, GLint min_filter, GLint mag_filter) {
  // GL's first row is the bottom one (v = 0), image files start at the top.
  const std::size_t row = std::size_t(image.width) * 4;
  std::vector<std::uint8_t> flipped(image.rgba.size());
  for (int y = 0; y < image.height; ++y)
    std::memcpy(flipped.data() + std::size_t(y) * row, image.rgba.data() + std::size_t(image.height - 1 - y) * row,
                row);
  GlTexture texture(gen_texture());
  // The new texture stays bound to the active unit afterwards, replacing whatever was bound there.
  glBindTexture(GL_TEXTURE_2D, texture.get());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
  glGenerateMipmap(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  return texture;
}

}  // namespace

// A 512 x 512 image is tested as four 256 x 256 quarters, and passes if each has one colour,
// whichever colours those are. Odd sizes are refused because they have no equal quarters, and the
// buffer size is checked before any pixel is read.
std::optional<Image> checker_pattern(const Image& image) {
  const int w = image.width / 2, h = image.height / 2;
  if (w == 0 || h == 0 || image.width % 2 != 0 || image.height % 2 != 0) return std::nullopt;
  if (image.rgba.size() != 4 * std::size_t(image.width) * std::size_t(image.height)) return std::nullopt;
  Image pattern{2, 2, {}};
  // Rows on the outside, columns inside: the quarters' colours are appended in the row order an
  // Image stores.
  for (int y : {0, h})
    for (int x : {0, w}) {
      if (!uniform(image, x, y, w, h)) return std::nullopt;
      const auto* p = &image.rgba[4 * (std::size_t(y) * std::size_t(image.width) + std::size_t(x))];
      pattern.rgba.insert(pattern.rgba.end(), p, p + 4);
    }
  return pattern;
}

// The small pattern needs nearest sampling, since linear filtering between its 2 x 2 pixels would
// smear the squares' edges into wide gradients.
GlTexture upload_texture(const Image& image) {
  // Its 1 x 1 level, the squares' mean, is what far away squares show, as the large image's
  // smallest levels do.
  if (const std::optional<Image> pattern = checker_pattern(image))
    return upload_pixels(*pattern, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST);
  return upload_pixels(image, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR);
}

GLuint TextureCache::by_path(const std::string& path) {
  auto it = by_path_.find(path);
  if (it == by_path_.end()) {
    GlTexture texture;
    try {
      texture = upload_texture(load_image(path));
    } catch (const std::exception& e) {
      std::cerr << "renderer: drawing without texture: " << e.what() << '\n';
    }
    // Stored after a failed load too, so a bad path is reported once and not read again at each
    // lookup.
    it = by_path_.emplace(path, std::move(texture)).first;
  }
  return it->second.get();
}

GLuint TextureCache::by_id(int id, const std::shared_ptr<const Image>& image) {
  ById& entry = by_id_[id];
  // Compares pointers, not pixels: a new image object under the same id triggers an upload.
  // Holding the old image keeps its address from being reused by a different one.
  if (entry.image != image) {
    entry.texture = upload_texture(*image);
    // Set only after the upload, so if that throws the next call tries again.
    entry.image = image;
  }
  return entry.texture.get();
}

}  // namespace vantorel::render
