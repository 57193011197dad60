// vantorel-camera-source: serves RGB-D frames to a real-camera bridge, one frame per connection.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "peers/frame_limits.h"
#include "peers/peer_socket.h"
#include "peers/png_io.h"
#include "peers/regular_file.h"
#include "peers/stop_signals.h"
#include "session/run_tool.h"

namespace {

using namespace vantorel::peers;

const char* usage =
    "usage: vantorel-camera-source [--count N] [--timeout S] SOCKET COLOUR_PNG DEPTH_FILE [COLOUR_PNG DEPTH_FILE ...]\n"
    "       vantorel-camera-source [--count N] [--timeout S] SOCKET --pattern WxH[@METRES]\n"
    "\n"
    "Listens on SOCKET (a real camera named NAME reads from <tmp_dir>/NAME.sock) and answers every\n"
    "connection with one frame, cycling through the given pairs of files:\n"
    "  COLOUR_PNG  8-bit RGB or RGBA PNG\n"
    "  DEPTH_FILE  16-bit grey PNG in millimetres (0 = no depth), or raw little-endian float32\n"
    "              metres, width x height values row by row (as vantorel-capture-sink writes them)\n"
    "--pattern serves a made-up frame instead: a colour gradient over a flat depth (default 1 m).\n"
    "A frame is width and height as 4-byte little-endian unsigned integers, then width x height RGB\n"
    "bytes, then width x height float32 depths. Files must be regular files; a frame may have at\n"
    "most 16384 pixels a side and 16777216 in all, and all frames together at most 1 GiB.\n"
    "SOCKET may be a stale socket file, which is replaced; where something answers, nothing is done.\n"
    "--count N ends after N connections (default: run until killed).\n"
    "--timeout S gives up on a reader that has not taken its frame within S seconds (default 30).\n";

// The 64-bit operand makes the shift and the later comparison with the running total 64-bit. The
// value is 1073741824.
constexpr std::uint64_t max_frames_bytes = std::uint64_t{1} << 30;

volatile std::sig_atomic_t stop_requested = 0;
void on_stop(int) { stop_requested = 1; }

// Writes both sizes lowest byte first by shifting, so the result does not depend on the host's
// byte order. The shift binds tighter than the mask: 640 is 0x280 and gives the bytes 0x80, 0x02,
// 0, 0.
std::string frame_header(std::uint32_t w, std::uint32_t h) {
  std::string out(8, '\0');
  for (int k = 0; k < 4; ++k) {
    out[static_cast<std::size_t>(k)] = static_cast<char>(w >> (8 * k) & 0xff);
    out[static_cast<std::size_t>(4 + k)] = static_cast<char>(h >> (8 * k) & 0xff);
  }
  return out;
}

std::string float_bytes(const std::vector<float>& depth) {
  // The floats are copied as they lie in memory, which matches the little-endian wire format only
  // on such a host.
  static_assert(std::endian::native == std::endian::little);
  std::string out(depth.size() * 4, '\0');
  std::memcpy(out.data(), depth.data(), out.size());
  return out;
}

// The colour image sets the frame's size, and the depth must agree with it, because the header
// carries a single width and height for both.
std::string frame_from_files(const std::string& colour_file, const std::string& depth_file) {
  const Image colour = read_png(colour_file);
  if (colour.bit_depth != 8 || colour.channels < 3)
    throw std::runtime_error(colour_file + " is not an 8-bit RGB or RGBA PNG");
  const std::size_t pixels = std::size_t{colour.width} * colour.height;
  std::string rgb(pixels * 3, '\0');
  // Steps through the source by its own channel count but writes three bytes, which drops alpha:
  // pixel 2 of an RGBA image is read from 8, 9, 10 and written to 6, 7, 8.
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
    // Raw depths are passed on byte for byte, without looking at the values.
    depth = read_regular_file(depth_file, max_frame_pixels * 4);
    // A raw file carries no dimensions, so its length is the only thing that can be compared with
    // the colour image.
    if (depth.size() != pixels * 4)
      throw std::runtime_error(depth_file + " holds " + std::to_string(depth.size()) + " bytes, not " +
                               std::to_string(pixels * 4) + " (" + std::to_string(colour.width) + " x " +
                               std::to_string(colour.height) + " float32 values)");
  }
  // The order is fixed by the frame format: 8 header bytes, 3 per pixel of colour, 4 per pixel of
  // depth. A 640 x 480 frame takes 2150408 bytes.
  return frame_header(colour.width, colour.height) + rgb + depth;
}

const vantorel::session::OptionTable& source_table() {
  using vantorel::session::Option;
  static const vantorel::session::OptionTable table(
      {Option::flag("--help").alias("-h"), Option::whole("--count", "N", 1, 1'000'000'000),
       Option::whole("--timeout", "S", 1, 3600).fallback("30"), Option::text("--pattern", "WxH[@METRES]")});
  return table;
}

// Without an '@', find() returns npos and substr(0, npos) is the whole text, so the size is parsed
// the same way in both forms.
std::string pattern_frame(const std::string& spec) {
  const std::size_t at = spec.find('@');
  const FrameSize size = frame_size_option(source_table(), "--pattern", spec.substr(0, at));
  // The lower bound of -INFINITY leaves negative depths to the check below, whose message quotes
  // the whole pattern.
  const double metres =
      at == std::string::npos ? 1.0 : source_table().number("--pattern's depth", spec.substr(at + 1), -INFINITY);
  if (metres < 0) throw vantorel::session::UsageError("--pattern wants a depth of 0 m or more, got '" + spec + "'");
  const std::size_t w = size.width, h = size.height, pixels = w * h;
  std::string rgb(pixels * 3, '\0');
  for (std::size_t k = 0; k < pixels; ++k) {
    // Multiplying before the integer division matters, as the quotient alone would always be 0. At
    // width 4 the columns get 0, 63, 127 and 191.
    rgb[3 * k] = static_cast<char>(255 * (k % w) / w);
    rgb[3 * k + 1] = static_cast<char>(255 * (k / w) / h);
    rgb[3 * k + 2] = static_cast<char>(128);
  }
  return frame_header(size.width, size.height) + rgb + float_bytes(std::vector<float>(pixels, static_cast<float>(metres)));
}

struct Options {
  bool help = false;
  // A negative count means no limit; the table accepts only 1 and up, so -1 cannot come from the
  // command line.
  long count = -1;
  std::chrono::seconds timeout{30};
  std::string socket;
  std::optional<std::string> pattern;  // WxH[@METRES]: a made-up frame instead of files
  std::vector<std::string> files;      // pairs of a colour PNG and a depth file
};

Options parse(const std::vector<std::string>& args) {
  const vantorel::session::Arguments a = source_table().parse(args);
  Options o;
  o.help = a.flag("--help");
  if (o.help) return o;
  if (a.has("--count")) o.count = a.whole("--count");
  o.timeout = std::chrono::seconds(a.whole("--timeout"));
  const std::vector<std::string>& p = a.positional();
  const bool pattern = a.has("--pattern");
  // Files come in pairs after the socket, so without a pattern the number of positional arguments
  // must be odd and at least 3. frames_of relies on this when it reads files k and k + 1.
  if (p.empty() || (pattern && p.size() != 1) || (!pattern && (p.size() < 3 || p.size() % 2 == 0)))
    throw vantorel::session::UsageError("expected SOCKET and pairs of COLOUR_PNG DEPTH_FILE, or SOCKET --pattern WxH");
  o.socket = p[0];
  if (pattern) o.pattern = a.text("--pattern");
  // With --pattern the socket is the only positional argument, so this leaves files empty.
  o.files.assign(p.begin() + 1, p.end());
  return o;
}

// Builds every frame in memory before serving, so later changes to the files have no effect on a
// running server.
std::vector<std::string> frames_of(const Options& o) {
  if (o.pattern) return {pattern_frame(*o.pattern)};
  std::vector<std::string> frames;
  std::uint64_t held = 0;
  for (std::size_t k = 0; k < o.files.size(); k += 2) {
    frames.push_back(frame_from_files(o.files[k], o.files[k + 1]));
    // The total is tested after each frame is added, so memory can pass the limit by at most the
    // frame just loaded before the error is thrown.
    held += frames.back().size();
    if (held > max_frames_bytes)
      throw std::runtime_error("the frames up to " + o.files[k] + " take " + std::to_string(held) + " bytes, more than " +
                               std::to_string(max_frames_bytes) + "; give fewer or smaller frames");
  }
  return frames;
}

// A frame the command line describes wrongly is a usage error.
std::vector<std::string> checked_frames_of(const Options& o) {
  // Only invalid_argument is translated; the runtime_error thrown for an unsuitable file or too
  // many bytes passes through as it is.
  try {
    return frames_of(o);
  } catch (const std::invalid_argument& e) {
    throw vantorel::session::UsageError(e.what());
  }
}

int run(const Options& o) {
  install_stop_handlers(on_stop);
  // The frames are prepared before the socket is opened, so a bad file ends the tool before any
  // reader can connect.
  const std::vector<std::string> frames = checked_frames_of(o);
  ListeningSocket listener(o.socket);
  std::cout << "Listening on " << o.socket << std::endl;
  for (long n = 0; !stop_requested && (o.count < 0 || n < o.count); ++n) {
    vantorel::net::UnixStream connection = listener.accept();
    if (!connection.is_open()) break;
    // Two frames are sent as 0, 1, 0, 1 and so on. The modulo needs at least one frame, which
    // parse ensures by requiring a pattern or a pair of files.
    const std::string& frame = frames[static_cast<std::size_t>(n) % frames.size()];
    try {
      // The deadline is counted from the start of this send, not from when the server began
      // listening. A frame that fails is reported and not repeated: the next connection gets the
      // next one.
      send_by(connection, frame, Clock::now() + o.timeout);
    } catch (const vantorel::net::PeerError& e) {
      std::cerr << "vantorel-camera-source: frame " << n + 1 << " not delivered: " << e.what() << std::endl;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return vantorel::session::run_tool<Options>({"vantorel-camera-source", usage}, argc, argv, parse, run);
}
