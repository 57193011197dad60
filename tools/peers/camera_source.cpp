// vantorel-camera-source: serves RGB-D frames to a real-camera bridge, one frame per connection.
#include <bit>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "peers/peer_socket.h"
#include "peers/png_io.h"

namespace {

using namespace vantorel::peers;

const char* usage =
    "usage: vantorel-camera-source [--count N] SOCKET COLOUR_PNG DEPTH_FILE [COLOUR_PNG DEPTH_FILE ...]\n"
    "       vantorel-camera-source [--count N] SOCKET --pattern WxH[@METRES]\n"
    "\n"
    "Listens on SOCKET (a real camera named NAME reads from <tmp_dir>/NAME.sock) and answers every\n"
    "connection with one frame, cycling through the given pairs of files:\n"
    "  COLOUR_PNG  8-bit RGB or RGBA PNG\n"
    "  DEPTH_FILE  16-bit grey PNG in millimetres (0 = no depth), or raw little-endian float32\n"
    "              metres, width x height values row by row (as vantorel-capture-sink writes them)\n"
    "--pattern serves a made-up frame instead: a colour gradient over a flat depth (default 1 m).\n"
    "A frame is width and height as 4-byte little-endian unsigned integers, then width x height RGB\n"
    "bytes, then width x height float32 depths.\n"
    "--count N ends after N connections (default: run until killed).\n";

std::string frame_header(std::uint32_t w, std::uint32_t h) {
  std::string out(8, '\0');
  for (int k = 0; k < 4; ++k) {
    out[static_cast<std::size_t>(k)] = static_cast<char>(w >> (8 * k) & 0xff);
    out[static_cast<std::size_t>(4 + k)] = static_cast<char>(h >> (8 * k) & 0xff);
  }
  return out;
}

std::string float_bytes(const std::vector<float>& depth) {
  static_assert(std::endian::native == std::endian::little);
  std::string out(depth.size() * 4, '\0');
  std::memcpy(out.data(), depth.data(), out.size());
  return out;
}

std::string frame_from_files(const std::string& colour_file, const std::string& depth_file) {
  const Image colour = read_png(colour_file);
  if (colour.bit_depth != 8 || colour.channels < 3)
    throw std::runtime_error(colour_file + " is not an 8-bit RGB or RGBA PNG");
  const std::size_t pixels = std::size_t{colour.width} * colour.height;
  std::string rgb(pixels * 3, '\0');
  for (std::size_t k = 0; k < pixels; ++k)
    for (std::size_t c = 0; c < 3; ++c)
      rgb[3 * k + c] = static_cast<char>(colour.data[k * static_cast<std::size_t>(colour.channels) + c]);

  std::string depth;
  if (depth_file.ends_with(".png")) {
    const Image mm = read_png(depth_file);
    if (mm.channels != 1 || mm.width != colour.width || mm.height != colour.height)
      throw std::runtime_error(depth_file + " is not a grey PNG of the colour image's size");
    std::vector<float> metres(pixels);
    for (std::size_t k = 0; k < pixels; ++k) metres[k] = static_cast<float>(mm.data[k]) / 1000.0f;
    depth = float_bytes(metres);
  } else {
    std::ifstream in(depth_file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + depth_file);
    depth.assign(std::istreambuf_iterator<char>(in), {});
    if (depth.size() != pixels * 4)
      throw std::runtime_error(depth_file + " holds " + std::to_string(depth.size()) + " bytes, not " +
                               std::to_string(pixels * 4) + " (" + std::to_string(colour.width) + " x " +
                               std::to_string(colour.height) + " float32 values)");
  }
  return frame_header(colour.width, colour.height) + rgb + depth;
}

std::string pattern_frame(const std::string& spec) {
  unsigned w = 0, h = 0;
  double metres = 1.0;
  if (std::sscanf(spec.c_str(), "%ux%u@%lf", &w, &h, &metres) < 2 || w == 0 || h == 0)
    throw std::invalid_argument("--pattern takes WxH or WxH@METRES, not " + spec);
  const std::size_t pixels = std::size_t{w} * h;
  std::string rgb(pixels * 3, '\0');
  for (std::size_t k = 0; k < pixels; ++k) {
    rgb[3 * k] = static_cast<char>(255 * (k % w) / w);
    rgb[3 * k + 1] = static_cast<char>(255 * (k / w) / h);
    rgb[3 * k + 2] = static_cast<char>(128);
  }
  return frame_header(w, h) + rgb + float_bytes(std::vector<float>(pixels, static_cast<float>(metres)));
}

int run(const std::vector<std::string>& args) {
  long count = -1;
  std::vector<std::string> positional;
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (args[k] == "--count" && k + 1 < args.size()) count = std::stol(args[++k]);
    else positional.push_back(args[k]);
  }
  std::vector<std::string> frames;
  if (positional.size() == 3 && positional[1] == "--pattern") {
    frames.push_back(pattern_frame(positional[2]));
  } else {
    if (positional.size() < 3 || positional.size() % 2 == 0)
      throw std::invalid_argument("expected SOCKET and pairs of COLOUR_PNG DEPTH_FILE");
    for (std::size_t k = 1; k < positional.size(); k += 2) frames.push_back(frame_from_files(positional[k], positional[k + 1]));
  }
  ListeningSocket listener(positional[0]);
  std::cout << "Listening on " << positional[0] << std::endl;
  for (long n = 0; count < 0 || n < count; ++n) {
    vantorel::net::UniqueFd connection = listener.accept();
    const std::string& frame = frames[static_cast<std::size_t>(n) % frames.size()];
    if (!write_all(connection.get(), frame)) std::cerr << "vantorel-camera-source: the reader left early" << std::endl;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::cout << usage;
      return 0;
    }
  }
  try {
    return run(args);
  } catch (const std::invalid_argument& e) {
    std::cerr << "vantorel-camera-source: " << e.what() << "\n\n" << usage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "vantorel-camera-source: " << e.what() << '\n';
    return 1;
  }
}
