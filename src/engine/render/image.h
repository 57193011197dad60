#pragma once
// Decoded images for textures. Loading needs no GL context.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vantorel::render {

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, top row first
};

// Images by texture id, as the engine keeps them.
using TextureImages = std::map<int, std::shared_ptr<const Image>>;

// Reads a PNG, JPEG (or other format stb_image knows). Throws std::runtime_error naming the file
// and the reason when it cannot.
Image load_image(const std::string& path);

}  // namespace vantorel::render
