/*
 * Decodes an image file into an Image that owns its pixels, after check_model_file has seen the
 * path.
 */
#include "engine/render/image.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include <stb_image.h>

#include "engine/model_file_read.h"

namespace vantorel::render {

Image load_image(const std::string& path) {
  engine::check_model_file(path);
  int width = 0, height = 0, channels = 0;
  // The final 4 asks for RGBA whatever the file holds, so channels does not affect the size below.
  // The unique_ptr frees the pixels even if resize throws.
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load(path.c_str(), &width, &height, &channels, 4),
                                                   stbi_image_free);
  if (!pixels) throw std::runtime_error("cannot load image '" + path + "': " + stbi_failure_reason());
  Image image;
  image.width = width;
  image.height = height;
  image.rgba.resize(std::size_t(width) * std::size_t(height) * 4);
  std::memcpy(image.rgba.data(), pixels.get(), image.rgba.size());
  return image;
}

}  // namespace vantorel::render
