// vantorel-capture-sink: receives the captures of a simulated camera and writes each as files.
#include <bit>
#include <cmath>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "peers/peer_socket.h"
#include "peers/png_io.h"

namespace {

using namespace vantorel::peers;

const char* usage =
    "usage: vantorel-capture-sink [--width W] [--height H] [--count N] SOCKET OUT_DIR\n"
    "\n"
    "Listens on SOCKET (a simulated camera named NAME pushes to <tmp_dir>/NAME.sock) and writes\n"
    "every capture into OUT_DIR as\n"
    "  capture-NNNN-colour.png   8-bit RGBA\n"
    "  capture-NNNN-depth.png    16-bit grey, depth in millimetres (0 where beyond 65.535 m)\n"
    "  capture-NNNN-depth.f32    the raw depth buffer: little-endian float32 metres, row by row\n"
    "A capture is the colour buffer then the depth buffer, W x H x 4 bytes each, with no header,\n"
    "so the frame size must match the camera's pixels_w and pixels_h (default 1024 x 768).\n"
    "--count N ends after N captures (default: run until killed).\n";

struct Options {
  std::uint32_t width = 1024, height = 768;
  long count = -1;
  std::string socket, out_dir;
};

Options parse(const std::vector<std::string>& args) {
  Options o;
  std::vector<std::string> positional;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const auto value = [&] {
      if (k + 1 >= args.size()) throw std::invalid_argument(args[k] + " needs a value");
      return std::stol(args[++k]);
    };
    if (args[k] == "--width") o.width = static_cast<std::uint32_t>(value());
    else if (args[k] == "--height") o.height = static_cast<std::uint32_t>(value());
    else if (args[k] == "--count") o.count = value();
    else positional.push_back(args[k]);
  }
  if (positional.size() != 2) throw std::invalid_argument("expected SOCKET and OUT_DIR");
  if (o.width == 0 || o.height == 0) throw std::invalid_argument("the frame size must not be zero");
  o.socket = positional[0];
  o.out_dir = positional[1];
  return o;
}

std::string numbered(long n) {
  std::string digits = std::to_string(n);
  return std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

void write_capture(const Options& o, long n, const std::string& bytes) {
  const std::size_t pixels = std::size_t{o.width} * o.height;
  const std::filesystem::path stem = std::filesystem::path(o.out_dir) / ("capture-" + numbered(n));
  Image colour{o.width, o.height, 4, 8, std::vector<std::uint16_t>(bytes.begin(), bytes.begin() + pixels * 4)};
  for (std::size_t k = 0; k < pixels * 4; ++k) colour.data[k] = static_cast<unsigned char>(bytes[k]);
  write_png(stem.string() + "-colour.png", colour);

  static_assert(std::endian::native == std::endian::little);
  const std::string depth = bytes.substr(pixels * 4);
  Image millimetres{o.width, o.height, 1, 16, std::vector<std::uint16_t>(pixels)};
  for (std::size_t k = 0; k < pixels; ++k) {
    float z = 0;
    std::memcpy(&z, depth.data() + k * 4, 4);
    const double mm = std::round(static_cast<double>(z) * 1000);
    millimetres.data[k] = mm > 0 && mm <= 65535 ? static_cast<std::uint16_t>(mm) : 0;
  }
  write_png(stem.string() + "-depth.png", millimetres);
  std::FILE* raw = std::fopen((stem.string() + "-depth.f32").c_str(), "wb");
  if (!raw || std::fwrite(depth.data(), 1, depth.size(), raw) != depth.size())
    throw std::runtime_error("cannot write " + stem.string() + "-depth.f32");
  std::fclose(raw);
  std::cout << "capture " << n << " written to " << stem.string() << "-*" << std::endl;
}

int run(const Options& o) {
  std::filesystem::create_directories(o.out_dir);
  ListeningSocket listener(o.socket);
  std::cout << "Listening on " << o.socket << std::endl;
  const std::size_t expected = std::size_t{o.width} * o.height * 8;
  for (long n = 1; o.count < 0 || n <= o.count;) {
    vantorel::net::UniqueFd connection = listener.accept();
    const std::string bytes = read_to_end(connection.get());
    if (bytes.size() != expected) {
      std::cerr << "vantorel-capture-sink: a capture of " << bytes.size() << " bytes is not two " << o.width << " x "
                << o.height << " buffers (" << expected << " bytes); dropped" << std::endl;
      continue;
    }
    write_capture(o, n++, bytes);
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
  Options options;
  try {
    options = parse(args);
  } catch (const std::exception& e) {
    std::cerr << "vantorel-capture-sink: " << e.what() << "\n\n" << usage;
    return 2;
  }
  try {
    return run(options);
  } catch (const std::exception& e) {
    std::cerr << "vantorel-capture-sink: " << e.what() << '\n';
    return 1;
  }
}
