/*
 * Converts between Image, which keeps every sample in 16 bits, and PNG files, through libpng. Both
 * directions use a flat byte buffer with a table of row pointers into it. libpng reports errors by
 * a long jump: png_failure() stores the message and jumps back to the setjmp of the running
 * function, which frees the libpng structures and throws.
 */
#include "peers/png_io.h"

#include <png.h>

#include <cstdio>
#include <stdexcept>

#include "peers/frame_limits.h"
#include "peers/regular_file.h"

namespace vantorel::peers {
namespace {

// A PNG of the largest frame, 16-bit RGBA, takes 128 MiB before compression.
constexpr std::uint64_t max_png_bytes = std::uint64_t{256} << 20;

// libpng requires that an error handler does not return. The error pointer is the local
// std::string that the reader or writer passed when it created its structure.
[[noreturn]] void png_failure(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message;
  png_longjmp(png, 1);
}

int colour_type(int channels) {
  switch (channels) {
    case 1: return PNG_COLOR_TYPE_GRAY;
    case 3: return PNG_COLOR_TYPE_RGB;
    case 4: return PNG_COLOR_TYPE_RGBA;
    default: throw std::invalid_argument("a PNG image has 1, 3 or 4 channels, not " + std::to_string(channels));
  }
}

}  // namespace

void write_png(const std::filesystem::path& file, const Image& image) {
  // Comes first so that a bad channel count throws before any file is created.
  const int type = colour_type(image.channels);
  const std::size_t row_values = std::size_t{image.width} * static_cast<std::size_t>(image.channels);
  const std::size_t sample_bytes = image.bit_depth == 16 ? 2 : 1;
  // Sized from the dimensions, while the loop below runs over image.data, so data must hold
  // exactly width x height x channels values.
  std::vector<png_byte> bytes(row_values * image.height * sample_bytes);
  for (std::size_t k = 0; k < image.data.size(); ++k) {
    if (sample_bytes == 2) {
      // 0x1234 is stored as 0x12, then 0x34.
      bytes[2 * k] = static_cast<png_byte>(image.data[k] >> 8);  // PNG samples are big-endian
      bytes[2 * k + 1] = static_cast<png_byte>(image.data[k] & 0xff);
    } else {
      bytes[k] = static_cast<png_byte>(image.data[k]);
    }
  }
  std::vector<png_bytep> rows(image.height);
  for (std::size_t r = 0; r < image.height; ++r) rows[r] = bytes.data() + r * row_values * sample_bytes;

  File f = create_new_file(file);
  std::string error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, png_failure, nullptr);
  png_infop info = png_create_info_struct(png);
  // Reached a second time, with a non-zero value, when a libpng call below fails.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("cannot write " + file.string() + ": " + error);
  }
  png_init_io(png, f.get());
  // Level 1 favours speed over file size.
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, image.width, image.height, image.bit_depth, type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}

Image read_png(const std::filesystem::path& file) {
  File f = open_regular_file(file, max_png_bytes);
  std::string error;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, png_failure, nullptr);
  png_infop info = png_create_info_struct(png);
  Image image;
  // Declared ahead of setjmp, because a long jump runs no destructors for objects created after
  // it.
  std::vector<png_byte> bytes;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error("cannot read " + file.string() + ": " + error);
  }
  png_init_io(png, f.get());
  png_read_info(png, info);
  // These calls only request conversions: palette to RGB, small grey depths to 8 bits,
  // transparency to an alpha channel. png_read_update_info() then applies them to `info`, so the
  // size, channels and row length must be asked for after it.
  png_set_palette_to_rgb(png);
  png_set_expand_gray_1_2_4_to_8(png);
  png_set_tRNS_to_alpha(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  image.channels = png_get_channels(png, info);
  image.bit_depth = png_get_bit_depth(png, info);
  // Checked before the pixel buffer is allocated, so a header that claims a huge image costs no
  // memory for it.
  if (const std::string problem = frame_size_problem(image.width, image.height); !problem.empty()) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error("cannot read " + file.string() + ": " + problem);
  }
  // Also catches plain grey with a transparent value, which the conversion above gave an alpha
  // channel. The call jumps to the setjmp branch, which cleans up.
  if (image.channels == 2) png_error(png, "grey with alpha is not a colour or depth image");
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  bytes.resize(row_bytes * image.height);
  rows.resize(image.height);
  for (std::size_t r = 0; r < image.height; ++r) rows[r] = bytes.data() + r * row_bytes;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  const std::size_t values = std::size_t{image.width} * image.height * static_cast<std::size_t>(image.channels);
  image.data.resize(values);
  // Joins the big-endian pairs again: 0x12 and 0x34 give 0x1234.
  for (std::size_t k = 0; k < values; ++k)
    image.data[k] = image.bit_depth == 16 ? static_cast<std::uint16_t>(bytes[2 * k] << 8 | bytes[2 * k + 1]) : bytes[k];
  return image;
}

}  // namespace vantorel::peers
