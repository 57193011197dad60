/*
 * Writes and reads 8-bit RGBA PNGs through libpng's simplified png_image interface. Both writers
 * check the buffer's length, set up a png_image and end in finish_write, which frees it and
 * reports failure. The readers go through PngHeader, which opens the file and checks the size
 * limits before memory for pixels is needed; its finish then decodes into storage sized from that
 * header.
 */
#include "client/png_file.h"

#include <png.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vantorel::client {

namespace {

// libpng gets a bare pointer with no length, so a short buffer would be read past its end; a 2x3
// image must bring 24 bytes.
void check_rgba(std::string_view rgba, ImageSize size, const std::string& what) {
  if (rgba.size() != size.rgba_bytes()) {
    throw std::invalid_argument("cannot write " + what + ": " + std::to_string(rgba.size()) + " bytes are not a " +
                                std::to_string(size.width) + "x" + std::to_string(size.height) + " RGBA image");
  }
}

png_image rgba_image(ImageSize size) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(size.width);
  image.height = static_cast<png_uint_32>(size.height);
  image.format = PNG_FORMAT_RGBA;
  return image;
}

// Frees the image and throws naming `what` unless `written`.
void finish_write(png_image& image, bool written, const std::string& what) {
  // The message is copied while the image is still intact, and the image is freed before the throw
  // so that a failure leaks nothing.
  const std::string message = image.message;
  png_image_free(&image);
  if (!written) throw std::runtime_error("cannot write " + what + ": " + message);
}

}  // namespace

void write_rgba_png(const std::filesystem::path& file, std::string_view rgba, ImageSize size) {
  check_rgba(rgba, size, file.string());
  png_image image = rgba_image(size);
  const bool written = png_image_write_to_file(&image, file.c_str(), 0, rgba.data(), 0, nullptr) != 0;
  finish_write(image, written, file.string());
}

std::string rgba_png_bytes(std::string_view rgba, ImageSize size, const std::string& what) {
  check_rgba(rgba, size, what);
  png_image image = rgba_image(size);
  png_alloc_size_t bytes = 0;
  // Without a buffer this call only stores the size needed in bytes; the second call fills the
  // buffer and sets bytes to the length written. If sizing fails, the second call is skipped and
  // the first error message is kept.
  bool written = png_image_write_to_memory(&image, nullptr, &bytes, 0, rgba.data(), 0, nullptr) != 0;
  std::string png(written ? bytes : 0, '\0');
  written = written && png_image_write_to_memory(&image, png.data(), &bytes, 0, rgba.data(), 0, nullptr) != 0;
  finish_write(image, written, what);
  png.resize(bytes);
  return png;
}

namespace {

// A png_image, freed with whatever libpng holds for it (the open file among it).
struct OwnedPngImage {
  OwnedPngImage() { image.version = PNG_IMAGE_VERSION; }
  ~OwnedPngImage() { png_image_free(&image); }
  OwnedPngImage(const OwnedPngImage&) = delete;
  OwnedPngImage& operator=(const OwnedPngImage&) = delete;
  png_image image{};
};

// A png_image whose header has been read and checked; freed on destruction, also when the check
// refuses it.
class PngHeader {
 public:
  explicit PngHeader(const std::filesystem::path& file) : file_(file) {
    // A FIFO or a device would block or never end; a frame is an ordinary file.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) fail("not a regular file");
    if (png_image_begin_read_from_file(&image_, file.c_str()) == 0) fail(image_.message);
    // Both limits are needed: 16384x4096 is exactly 2^26 pixels and passes, while 16384x8192 keeps
    // to the side limit but has twice the pixels allowed.
    if (image_.width > max_image_side || image_.height > max_image_side ||
        std::uint64_t(image_.width) * image_.height > max_image_pixels) {
      fail(std::to_string(image_.width) + "x" + std::to_string(image_.height) + " is larger than a frame may be (" +
           std::to_string(max_image_side) + " a side, " + std::to_string(max_image_pixels) + " pixels)");
    }
  }
  PngHeader(const PngHeader&) = delete;
  PngHeader& operator=(const PngHeader&) = delete;

  ImageSize size() const { return {int(image_.width), int(image_.height)}; }

  // Decodes as 8-bit RGBA into rows `row_bytes` apart.
  void finish(char* rgba, std::size_t row_bytes) {
    image_.format = PNG_FORMAT_RGBA;
    // The row stride counts components, which are single bytes in this format, so row_bytes goes
    // in unchanged. libpng releases its read state here, so finish works once per header.
    if (png_image_finish_read(&image_, nullptr, rgba, static_cast<png_int_32>(row_bytes), nullptr) == 0) fail(image_.message);
  }

  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error("cannot read " + file_.string() + ": " + why);
  }

 private:
  std::filesystem::path file_;
  // A throw in the constructor body skips ~PngHeader but still destroys this already built member,
  // and that closes the file and frees the image.
  OwnedPngImage owned_;
  png_image& image_ = owned_.image;
};

}  // namespace

RgbaImage read_rgba_png(const std::filesystem::path& file) {
  PngHeader png(file);
  RgbaImage out;
  out.size = png.size();
  out.pixels.resize(out.size.rgba_bytes());
  png.finish(out.pixels.data(), std::size_t(out.size.width) * 4);
  return out;
}

ImageSize read_png_size(const std::filesystem::path& file) { return PngHeader(file).size(); }

void read_rgba_png_into(const std::filesystem::path& file, ImageSize size, char* rgba, std::size_t row_bytes) {
  PngHeader png(file);
  const ImageSize now = png.size();
  // The caller sized its storage by an earlier read of the header; a file replaced since then by a
  // larger image would be decoded past its cell.
  if (now.width != size.width || now.height != size.height) {
    png.fail("it is " + std::to_string(now.width) + "x" + std::to_string(now.height) + " now, not " +
             std::to_string(size.width) + "x" + std::to_string(size.height));
  }
  if (row_bytes < std::size_t(size.width) * 4) throw std::invalid_argument("rows of " + std::to_string(row_bytes) + " bytes are too short for " + file.string());
  png.finish(rgba, row_bytes);
}

}  // namespace vantorel::client
