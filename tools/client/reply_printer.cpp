/*
 * Sends JSON replies to the output stream as text, and saves image replies as files whose names
 * and sizes it then prints there. print picks by the reply's kind; next_free supplies names for
 * both image kinds from one running counter, and makes the folder when an image first needs it.
 */
#include "client/reply_printer.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "client/png_file.h"

namespace vantorel::client {
namespace {

void write_file(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open or write leaves the stream in a failed state, so this one test after flushing
  // covers them too.
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

std::string size_text(ImageSize size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

}  // namespace

void ReplyPrinter::print(const Reply& reply) {
  switch (reply.kind) {
    case ReplyKind::json_line:
      out_ << to_json(reply.json, style_) << '\n';
      break;
    case ReplyKind::viewport_frame:
      save_frame(reply);
      break;
    case ReplyKind::object_capture:
      save_capture(reply);
      break;
    case ReplyKind::nothing:
      break;
  }
  out_.flush();
}

std::filesystem::path ReplyPrinter::next_free(const char* stem, const char* extension) {
  std::filesystem::create_directories(frame_dir_);
  for (;;) {
    char name[64];
    // The counter is raised before use and never goes back: frame-0001.png is followed by
    // capture-0002.png if both names are free.
    std::snprintf(name, sizeof name, "%s-%04d%s", stem, ++counter_, extension);
    std::filesystem::path file = frame_dir_ / name;
    if (!std::filesystem::exists(file)) return file;
  }
}

void ReplyPrinter::save_frame(const Reply& reply) {
  const std::filesystem::path file = next_free("frame", ".png");
  write_rgba_png(file, reply.buffers.at(0), reply.image);
  out_ << "frame " << size_text(reply.image) << " saved: " << file.string() << '\n';
}

void ReplyPrinter::save_capture(const Reply& reply) {
  if (reply.buffers.size() != 2) return;  // a real camera answers nothing
  const std::filesystem::path colour = next_free("capture", ".png");
  // The depth file takes the colour file's number, capture-0002.depth beside capture-0002.png, so
  // the pair stays together.
  std::filesystem::path depth = colour;
  depth.replace_extension(".depth");
  write_rgba_png(colour, reply.buffers[0], reply.image);
  write_file(depth, reply.buffers[1]);
  out_ << "capture " << size_text(reply.image) << " saved: " << colour.string() << " (colour), " << depth.string()
       << " (float32 depth in metres, little-endian)\n";
}

}  // namespace vantorel::client
