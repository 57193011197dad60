// Frames laid out in rows on a white sheet, each in a cell as large as the largest frame.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <iterator>

#include "client/contact_sheet.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vantorel::client {
namespace {

using namespace std::chrono_literals;

RgbaImage filled(int width, int height, char value) {
  return {std::string(std::size_t(width) * std::size_t(height) * 4, value), {width, height}};
}

std::size_t open_descriptors() {
  const auto entries = std::filesystem::directory_iterator("/proc/self/fd");
  return std::size_t(std::distance(begin(entries), end(entries)));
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
  // A header that claims 20000 x 20000 pixels is refused before anything is allocated, and the
  // refused file is closed.
  const RgbaImage wide = filled(20000, 1, 0);
  write_rgba_png(dir.path() / "wide.png", wide.pixels, wide.size);
  const std::size_t open_before = open_descriptors();
  try {
    read_rgba_png(dir.path() / "wide.png");
    ADD_FAILURE() << "a 20000-pixel side was read";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("larger than a frame may be"), std::string::npos) << e.what();
  }
  EXPECT_EQ(open_descriptors(), open_before) << "the refused file stays open";
}

// A black PNG of one bit a pixel, written row by row: a few kilobytes however many pixels it has.
void write_black_png(const std::filesystem::path& file, png_uint_32 width, png_uint_32 height) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr) << file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, out);
  png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row((width + 7) / 8, 0);
  for (png_uint_32 y = 0; y < height; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(out);
}

TEST(ContactSheet, FramesTooLargeTogetherAreRefusedBeforeAnyIsDecoded) {
  test::TempDir dir("vantorel-sheet");
  // Each of these is a frame of the largest size read (2^26 pixels, 256 MiB decoded); five side by
  // side make more than a sheet may have.
  write_black_png(dir.path() / "0.png", 16384, 4096);
  std::vector<std::string> args{(dir.path() / "sheet.png").string()};
  for (int k = 0; k < 5; ++k) {
    const auto frame = dir.path() / (std::to_string(k) + ".png");
    if (k > 0) std::filesystem::copy_file(dir.path() / "0.png", frame);
    args.push_back(frame.string());
  }
  test::Process sheet(VANTOREL_CONTACT_SHEET_BIN, args, dir.path());
  ASSERT_EQ(sheet.wait_exit(120s), 2) << sheet.stderr_text();
  EXPECT_NE(sheet.stderr_text().find("a contact sheet of 81968x4112 pixels is more than 268435456"), std::string::npos)
      << sheet.stderr_text();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "sheet.png"));
  rusage children{};
  ::getrusage(RUSAGE_CHILDREN, &children);
  EXPECT_LT(children.ru_maxrss, 128 * 1024) << "KiB at the peak of the largest child: one frame decodes to 256 MiB";
}

}  // namespace
}  // namespace vantorel::client
