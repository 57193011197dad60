// vantorel-capture-sink: receives the captures of a simulated camera and writes each as files.
#include <algorithm>
#include <bit>
#include <charconv>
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
namespace fs = std::filesystem;

const char* usage =
    "usage: vantorel-capture-sink [--width W] [--height H] [--count N] [--timeout S] SOCKET OUT_DIR\n"
    "\n"
    "Listens on SOCKET (a simulated camera named NAME pushes to <tmp_dir>/NAME.sock) and writes\n"
    "every capture into OUT_DIR as\n"
    "  capture-NNNN-colour.png   8-bit RGBA\n"
    "  capture-NNNN-depth.png    16-bit grey, depth in millimetres (0 where beyond 65.535 m)\n"
    "  capture-NNNN-depth.f32    the raw depth buffer: little-endian float32 metres, row by row\n"
    "The numbers go on after the highest capture already in OUT_DIR; no file is overwritten.\n"
    "A capture is the colour buffer then the depth buffer, W x H x 4 bytes each, with no header,\n"
    "so the frame size must match the camera's pixels_w and pixels_h (default 1024 x 768; at most\n"
    "16384 a side and 16777216 pixels in all). A connection that sends more, or does not finish\n"
    "within the timeout, is dropped.\n"
    "SOCKET may be a stale socket file, which is replaced; where something answers, nothing is done.\n"
    "--count N ends after N captures (default: run until killed).\n"
    "--timeout S drops a capture that has not arrived within S seconds (default 30).\n";

// A volatile std::sig_atomic_t is what a signal handler may portably write. run() looks at it only
// between connections.
volatile std::sig_atomic_t stop_requested = 0;
void on_stop(int) { stop_requested = 1; }

struct Options {
  bool help = false;
  std::uint32_t width = 1024, height = 768;
  // Negative means no limit. The option table takes nothing below 1, so a user cannot give this
  // value.
  long count = -1;
  std::chrono::seconds timeout{30};
  std::string socket, out_dir;
};

// Built on the first call and kept. --count is the one numeric option without a fallback, so
// parse() must ask has() before it reads a value.
const vantorel::session::OptionTable& sink_table() {
  using vantorel::session::Option;
  static const vantorel::session::OptionTable table(
      {Option::flag("--help").alias("-h"), Option::whole("--width", "W", 1, max_frame_side).fallback("1024"),
       Option::whole("--height", "H", 1, max_frame_side).fallback("768"),
       Option::whole("--count", "N", 1, 1'000'000'000), Option::whole("--timeout", "S", 1, 3600).fallback("30")});
  return table;
}

Options parse(const std::vector<std::string>& args) {
  const vantorel::session::Arguments a = sink_table().parse(args);
  Options o;
  o.help = a.flag("--help");
  // Returns before the positional arguments are counted, so --help works without SOCKET and
  // OUT_DIR.
  if (o.help) return o;
  o.width = static_cast<std::uint32_t>(a.whole("--width"));
  o.height = static_cast<std::uint32_t>(a.whole("--height"));
  if (a.has("--count")) o.count = a.whole("--count");
  o.timeout = std::chrono::seconds(a.whole("--timeout"));
  if (a.positional().size() != 2) throw vantorel::session::UsageError("expected SOCKET and OUT_DIR");
  // The table bounds each side alone; the product needs its own check. 16384 x 16384 passes both
  // ranges but has 268435456 pixels, over the 16777216 allowed.
  if (const std::string problem = frame_size_problem(o.width, o.height); !problem.empty())
    throw vantorel::session::UsageError("--width and --height: " + problem);
  o.socket = a.positional()[0];
  o.out_dir = a.positional()[1];
  return o;
}

std::string numbered(long n) {
  std::string digits = std::to_string(n);
  // Pads to four digits: 7 gives "0007", while 12345 stays as it is. The size test keeps the
  // unsigned subtraction from wrapping on longer numbers.
  return std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

// The highest number of a capture-N-* file in `dir`, 0 when there is none.
long last_capture(const fs::path& dir) {
  long last = 0;
  // Directory order is unspecified, so every entry is looked at. Numbers are compared as values,
  // not as text, so that 10000 counts as higher than 9999.
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("capture-")) continue;
    long n = 0;
    // 8 is the length of "capture-".
    const char* first = name.data() + 8;
    const char* last_char = name.data() + name.size();
    const auto [end, err] = std::from_chars(first, last_char, n);
    // Digits must be followed by '-': "capture-0012-depth.png" gives 12, while "capture-12" and
    // "capture-x-1" are passed over. A number too big for long sets err and is passed over too.
    if (err == std::errc() && end != first && end != last_char && *end == '-') last = std::max(last, n);
  }
  return last;
}

// `bytes` must hold exactly width x height x 8 bytes, as take_capture() ensures; nothing here
// checks it again. Each of the three files must be new, so a number already in use ends in an
// exception.
void write_capture(const Options& o, long n, const std::string& bytes) {
  const std::size_t pixels = std::size_t{o.width} * o.height;
  const fs::path stem = fs::path(o.out_dir) / ("capture-" + numbered(n));
  Image colour{o.width, o.height, 4, 8, std::vector<std::uint16_t>(pixels * 4)};
  // Goes through unsigned char because a plain char may be signed: byte 0xff would then turn into
  // 65535 instead of 255.
  for (std::size_t k = 0; k < pixels * 4; ++k) colour.data[k] = static_cast<unsigned char>(bytes[k]);
  write_png(stem.string() + "-colour.png", colour);

  // The received bytes are both read as native floats and written unchanged as the little-endian
  // .f32 file, which agrees only on a little-endian machine.
  static_assert(std::endian::native == std::endian::little);
  const std::string_view depth = std::string_view(bytes).substr(pixels * 4);
  Image millimetres{o.width, o.height, 1, 16, std::vector<std::uint16_t>(pixels)};
  for (std::size_t k = 0; k < pixels; ++k) {
    float z = 0;
    // Copied because the text buffer may not be read through a float pointer.
    std::memcpy(&z, depth.data() + k * 4, 4);
    const double mm = std::round(static_cast<double>(z) * 1000);
    // 1.5 m gives 1500; 70 m gives 70000, which does not fit 16 bits and becomes 0. Negative
    // depths, infinities and NaN fail a comparison and become 0 as well, so the cast sees only
    // values in range.
    millimetres.data[k] = mm > 0 && mm <= 65535 ? static_cast<std::uint16_t>(mm) : 0;
  }
  write_png(stem.string() + "-depth.png", millimetres);
  const File raw = create_new_file(stem.string() + "-depth.f32");
  // Flushed here so that a full disk shows up as an error; the File deleter drops the result of
  // fclose.
  if (std::fwrite(depth.data(), 1, depth.size(), raw.get()) != depth.size() || std::fflush(raw.get()) != 0)
    throw std::runtime_error("cannot write " + stem.string() + "-depth.f32");
  std::cout << "capture " << n << " written to " << stem.string() << "-*" << std::endl;
}

// The bytes of one connection when they are one whole capture; otherwise says why on standard
// error and gives nothing.
std::optional<std::string> take_capture(vantorel::net::UnixStream& connection, const Options& o) {
  // Four bytes of colour and four of depth per pixel: 1024 x 768 needs 6291456 bytes.
  const std::size_t expected = std::size_t{o.width} * o.height * 8;
  const std::string wanted = "two " + std::to_string(o.width) + " x " + std::to_string(o.height) + " buffers (" +
                             std::to_string(expected) + " bytes)";
  Intake intake = receive_by(connection, expected, Clock::now() + o.timeout);
  std::string problem;
  // Only a closed connection reaches the size test, which then catches a capture that is too
  // short. A client that sends all the bytes but keeps its end open runs into too_slow, because
  // receive_by() waits for the close.
  if (intake.end == Intake::End::too_long) problem = "a client sent more than " + wanted;
  else if (intake.end == Intake::End::too_slow)
    problem = "a capture did not arrive within " + std::to_string(o.timeout.count()) + " s (" +
              std::to_string(intake.bytes.size()) + " of " + std::to_string(expected) + " bytes came)";
  else if (intake.bytes.size() != expected)
    problem = "a capture of " + std::to_string(intake.bytes.size()) + " bytes is not " + wanted;
  if (problem.empty()) return std::move(intake.bytes);
  std::cerr << "vantorel-capture-sink: " << problem << "; dropped" << std::endl;
  return std::nullopt;
}

int run(const Options& o) {
  // Installed before the socket file exists, so that a first signal leads out through the loop and
  // the listener's destructor can remove the file.
  install_stop_handlers(on_stop);
  fs::create_directories(o.out_dir);
  long next = last_capture(o.out_dir) + 1;
  ListeningSocket listener(o.socket);
  std::cout << "Listening on " << o.socket << std::endl;
  for (long written = 0; !stop_requested && (o.count < 0 || written < o.count);) {
    vantorel::net::UnixStream connection = listener.accept();
    // accept() gives a stream that is not open when a signal interrupted the wait.
    if (!connection.is_open()) break;
    const std::optional<std::string> bytes = take_capture(connection, o);
    // Closed before the files are written, so the client is not held while the images are
    // compressed.
    connection.close();
    if (!bytes) continue;
    // Only a whole capture uses up a number and counts towards --count; a dropped one does
    // neither.
    write_capture(o, next++, *bytes);
    ++written;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return vantorel::session::run_tool<Options>({"vantorel-capture-sink", usage}, argc, argv, parse, run);
}
