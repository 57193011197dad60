#include "client/png_file.h"

#include <png.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vantorel::client {

void write_rgba_png(const std::filesystem::path& file, std::string_view rgba, ImageSize size) {
  if (rgba.size() != size.rgba_bytes()) {
    throw std::invalid_argument("cannot write " + file.string() + ": " + std::to_string(rgba.size()) +
                                " bytes are not a " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                                " RGBA image");
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(size.width);
  image.height = static_cast<png_uint_32>(size.height);
  image.format = PNG_FORMAT_RGBA;
  const bool written = png_image_write_to_file(&image, file.c_str(), 0, rgba.data(), 0, nullptr) != 0;
  const std::string message = image.message;
  png_image_free(&image);
  if (!written) throw std::runtime_error("cannot write " + file.string() + ": " + message);
}

RgbaImage read_rgba_png(const std::filesystem::path& file) {
  // A FIFO or a device would block or never end; a frame is an ordinary file.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) throw std::runtime_error("cannot read " + file.string() + ": not a regular file");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  RgbaImage out;
  bool read = png_image_begin_read_from_file(&image, file.c_str()) != 0;
  if (read && (image.width > max_image_side || image.height > max_image_side ||
               std::uint64_t(image.width) * image.height > max_image_pixels)) {
    png_image_free(&image);
    throw std::runtime_error("cannot read " + file.string() + ": " + std::to_string(image.width) + "x" +
                             std::to_string(image.height) + " is larger than a frame may be (" +
                             std::to_string(max_image_side) + " a side, " + std::to_string(max_image_pixels) + " pixels)");
  }
  if (read) {
    image.format = PNG_FORMAT_RGBA;
    out.size = {int(image.width), int(image.height)};
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    read = png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) != 0;
  }
  const std::string message = image.message;
  png_image_free(&image);
  if (!read) throw std::runtime_error("cannot read " + file.string() + ": " + message);
  return out;
}

}  // namespace vantorel::client
