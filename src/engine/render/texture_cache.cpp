#include "engine/render/texture_cache.h"

#include <cstring>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace vantorel::render {

GlTexture upload_texture(const Image& image) {
  // GL's first row is the bottom one (v = 0), image files start at the top.
  const std::size_t row = std::size_t(image.width) * 4;
  std::vector<std::uint8_t> flipped(image.rgba.size());
  for (int y = 0; y < image.height; ++y)
    std::memcpy(flipped.data() + std::size_t(y) * row, image.rgba.data() + std::size_t(image.height - 1 - y) * row,
                row);
  GlTexture texture(gen_texture());
  glBindTexture(GL_TEXTURE_2D, texture.get());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
  glGenerateMipmap(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  return texture;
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
    it = by_path_.emplace(path, std::move(texture)).first;
  }
  return it->second.get();
}

GLuint TextureCache::by_id(int id, const std::shared_ptr<const Image>& image) {
  ById& entry = by_id_[id];
  if (entry.image != image) {
    entry.texture = upload_texture(*image);
    entry.image = image;
  }
  return entry.texture.get();
}

}  // namespace vantorel::render
