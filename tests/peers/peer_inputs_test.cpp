// The example peers' inputs: files, image sizes, what a client sends, and option values are all
// checked and bounded; earlier captures are never overwritten.
#include <sys/stat.h>

#include "peer_fixture.h"
#include "peers/png_io.h"

namespace vantorel::test {
namespace {

// Runs the example peers as child processes on bad files, oversized images, too many bytes and
// malformed option values, then checks exit codes, messages and the files left behind. The helpers
// at the top build tiny PNG files whose header declares far more pixels than they hold, so size
// limits can be tested cheaply. An unusable input file ends the camera source with 1, while the
// detection service answers [] and goes on; a bad command line ends a peer with 2. The capture
// sink tests share a fixture that owns the directory and the process, and start() has to run
// before send_capture().
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (const char byte : bytes) {
    // The cast stops a byte such as 0x89 from being sign-extended to 0xffffff89 where char is
    // signed, which would disturb the upper 24 bits.
    crc ^= static_cast<unsigned char>(byte);
    // The term 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
    // polynomial is mixed in without a branch: a crc of 1 becomes 0 ^ 0xedb88320.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// PNG stores its integers most significant byte first, so 20000 (0x4e20) becomes the bytes 00 00
// 4e 20 whatever the byte order of the host.
std::string big_endian(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16 & 0xff), char(v >> 8 & 0xff), char(v & 0xff)};
}

// The length counts the data alone, while the checksum covers the type and the data. IEND thus has
// length 0 and still a checksum over its four letters.
std::string chunk(std::string_view type, std::string_view data) {
  const std::string body = std::string(type) + std::string(data);
  return big_endian(std::uint32_t(data.size())) + body + big_endian(crc32(body));
}

// A PNG file that declares a `width` x `height` 8-bit RGB image and holds hardly any pixels.
std::string png_declaring(std::uint32_t width, std::uint32_t height) {
  // The braces select the list of characters, giving five bytes after the two sizes: bit depth 8,
  // colour type 2 (RGB), then compression, filter and interlace methods 0. Together they make the
  // 13 bytes an IHDR holds.
  const std::string header = big_endian(width) + big_endian(height) + std::string{8, 2, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", std::string(16, '\0')) +
         chunk("IEND", "");
}

TEST(PeerInputs, OnlyRegularFilesOfBoundedSizeAreRead) {
  TempDir dir("vantorel-peer-files");
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here, so a
  // peer that opened it like a plain file would outlast the 10 s wait.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  // A valid 4 x 3 image with 3 channels (36 samples) lets the cases that start with it get past
  // the colour file, so their failure comes from the depth file.
  peers::write_png(dir.path() / "colour.png", peers::Image{4, 3, 3, 8, std::vector<std::uint16_t>(36, 100)});
  dir.write_file("huge.png", png_declaring(20000, 20000));
  // Both sides are below the 16384 limit, but 8192 x 8192 is 67108864 pixels, so this file trips
  // the limit on the total instead of the one on a side.
  dir.write_file("many.png", png_declaring(8192, 8192));
  const std::string huge = "huge.png: 20000 x 20000 pixels are too large: a side may be at most 16384";
  const std::string many = "many.png: 8192 x 8192 pixels are too many: at most 16777216 in all";
  const std::string fifo = "fifo: not a regular file";
  // Each pair is the colour file and the depth file. No depth.f32 is ever written, so the cases
  // naming it also show that the fault in the colour file is the one reported.
  const std::vector<std::pair<std::vector<std::string>, std::string>> sources = {
      {{"fifo", "depth.f32"}, fifo},
      {{"colour.png", "fifo"}, fifo},
      {{"colour.png", "/dev/zero"}, "cannot read /dev/zero: not a regular file"},
      {{"huge.png", "depth.f32"}, huge},
      {{"many.png", "depth.f32"}, many}};
  for (const auto& [files, message] : sources) {
    Process source(VANTOREL_CAMERA_SOURCE_BIN, {"source.sock", files[0], files[1]}, dir.path());
    EXPECT_EQ(source.wait_exit(10s), 1) << files[0] << ' ' << files[1];
    EXPECT_THAT(source.stderr_text(), HasSubstr(message));
  }
  // The detection service reads its depth file anew for every connection: a bad one gives [].
  const std::vector<std::pair<std::vector<std::string>, std::string>> depths = {
      {{"fifo", "--size", "4x3"}, fifo}, {{"/dev/zero", "--size", "4x3"}, "/dev/zero: not a regular file"}, {{"huge.png"}, huge}};
  for (const auto& [depth, message] : depths) {
    // The camera matrices are well formed, which leaves the depth file as the fault. With a count
    // of 1 the service ends by itself after the single connection read_reply() makes.
    std::vector<std::string> args = {"--socket", "detect.sock", "--count", "1", "--intrinsics",
                                     "[[1, 0, 2], [0, 1, 1.5], [0, 0, 1]]", "--extrinsics",
                                     "[[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]", "--depth"};
    args.insert(args.end(), depth.begin(), depth.end());
    Process detect(VANTOREL_DETECT_BIN, args, dir.path());
    ASSERT_TRUE(wait_listening(detect)) << detect.stderr_text();
    EXPECT_EQ(read_reply(dir.path() / "detect.sock"), "[]") << depth[0];
    EXPECT_EQ(detect.wait_exit(10s), 0) << depth[0];
    EXPECT_THAT(detect.stderr_text(), HasSubstr(message));
  }
}

// A capture sink of 4 x 2 pixels (64 bytes a capture) for `count` captures into dir/out.
class CaptureSink : public ::testing::Test {
 protected:
  // The process belongs to the fixture, and the returned reference holds until the next start().
  // The check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
  Process& start(int count) {
    sink_.emplace(VANTOREL_CAPTURE_SINK_BIN,
                  std::vector<std::string>{"sink.sock", "out", "--width", "4", "--height", "2", "--count",
                                           std::to_string(count)},
                  dir_.path());
    EXPECT_TRUE(wait_listening(*sink_)) << sink_->stderr_text();
    return *sink_;
  }
  // One capture is two buffers of 4 x 2 pixels at 4 bytes each, 2 * 8 * 4 = 64 bytes. Filling them
  // with one value lets a test tell from the file which client wrote it.
  void send_capture(char fill) {
    net::UnixStream camera = net::UnixStream::connect(dir_.path() / "sink.sock", 5s);
    camera.send_all(std::string(64, fill), 5s);
  }
  // Declared before the process so that it is destroyed after it: members go in reverse order, and
  // the sink still works in this directory.
  TempDir dir_{"vantorel-peer-sink"};
  std::optional<Process> sink_;
};

TEST_F(CaptureSink, AClientMaySendOneCapturesWorthAndNoMore) {
  Process& sink = start(1);
  net::UnixStream endless = net::UnixStream::connect(dir_.path() / "sink.sock", 5s);
  const std::string piece(1 << 20, '\x02');
  std::size_t sent = 0;
  // The counter lives outside the loop so that it survives the exception. The bound of 64 MiB ends
  // the loop if the sink never stops reading, and the missing exception then fails the test.
  EXPECT_THROW(
      for (; sent < (std::size_t{64} << 20); sent += piece.size()) endless.send_all(piece, 5s), net::PeerError);
  // Some data may fit into socket buffers before the sending fails, so the limit leaves room for
  // that. Only pieces sent in full are counted, so at most three of 1 MiB may pass.
  EXPECT_LT(sent, std::size_t{4} << 20) << "the sink stops reading at once";
  // The dropped client must not use up the count of 1: this capture still gets number 1 and is the
  // one that ends the sink.
  send_capture('\x03');
  EXPECT_EQ(sink.wait_exit(10s), 0);
  EXPECT_THAT(sink.stderr_text(), HasSubstr("a client sent more than two 4 x 2 buffers (64 bytes); dropped"));
  EXPECT_EQ(read_file(dir_.path() / "out" / "capture-0001-depth.f32"), std::string(32, '\x03'));
}

TEST_F(CaptureSink, NumbersGoOnAfterEarlierCapturesWhichAreNeverOverwritten) {
  // Numbers 1 and 7 are taken, one by a colour file and one by a depth file. The next is one past
  // the highest, 8, not the gap at 2, and the file without a number must not upset the search.
  dir_.write_file("out/capture-0001-colour.png", "earlier one");
  dir_.write_file("out/capture-0007-depth.f32", "earlier seven");
  dir_.write_file("out/capture-notes.txt", "not a capture");
  Process& sink = start(2);
  send_capture('\x04');
  send_capture('\x05');
  EXPECT_EQ(sink.wait_exit(10s), 0) << sink.stderr_text();
  EXPECT_THAT(sink.stdout_text(), HasSubstr("capture 8 written"));
  EXPECT_THAT(sink.stdout_text(), HasSubstr("capture 9 written"));
  EXPECT_EQ(read_file(dir_.path() / "out" / "capture-0001-colour.png"), "earlier one");
  EXPECT_EQ(read_file(dir_.path() / "out" / "capture-0007-depth.f32"), "earlier seven");
  EXPECT_EQ(read_file(dir_.path() / "out" / "capture-0009-depth.f32"), std::string(32, '\x05'));
}

TEST(PeerOptions, BadValuesAreRefusedNamingTheOptionAndTheValue) {
  TempDir dir("vantorel-peer-options");
  const std::string sink = VANTOREL_CAPTURE_SINK_BIN, source = VANTOREL_CAMERA_SOURCE_BIN, detect = VANTOREL_DETECT_BIN;
  struct Case {
    std::string binary;
    std::vector<std::string> args;
    std::string message;
  };
  // Messages are matched as substrings, so some cases give just the start. In the 8192 x 8192 case
  // each value is within its own range and the product is refused; 1e999 is too large for a
  // double, so that matrix does not hold finite numbers.
  const std::vector<Case> cases = {
      {sink, {"--width", "-1", "s.sock", "out"}, "--width wants a whole number from 1 to 16384, got '-1'"},
      {sink, {"--height", "0", "s.sock", "out"}, "--height wants a whole number from 1 to 16384, got '0'"},
      {sink, {"--count", "abc", "s.sock", "out"}, "--count wants a whole number from 1 to 1000000000, got 'abc'"},
      {sink, {"--timeout", "1.5", "s.sock", "out"}, "--timeout wants a whole number from 1 to 3600, got '1.5'"},
      {sink, {"--width", "8192", "--height", "8192", "s.sock", "out"}, "8192 x 8192 pixels are too many"},
      {sink, {"--frobnicate", "s.sock", "out"}, "unknown option '--frobnicate'"},
      {sink, {"s.sock", "out", "--count"}, "--count needs a value"},
      {source, {"--count", "abc", "s.sock", "--pattern", "4x3"}, "--count wants a whole number"},
      {source, {"s.sock", "--pattern", "-1x5"}, "--pattern wants WxH, such as 320x240, got '-1x5'"},
      {source, {"s.sock", "--pattern", "20000x20000"}, "--pattern 20000x20000: 20000 x 20000 pixels are too large"},
      {source, {"s.sock", "--pattern", "4x3@nan"}, "--pattern's depth wants a finite number, got 'nan'"},
      {source, {"s.sock", "--pattern", "4x3@-1"}, "--pattern wants a depth of 0 m or more, got '4x3@-1'"},
      {detect, {"--socket", "s.sock", "--count", "-2"}, "--count wants a whole number from 0 to 2147483647, got '-2'"},
      {detect, {"--socket", "s.sock", "--point", "nan,0,0"}, "--point wants finite numbers"},
      {detect, {"--socket", "s.sock", "--depth", "d.f32", "--size", "-1x5"}, "--size wants WxH, such as 320x240"},
      {detect, {"--socket", "s.sock", "--depth", "d.f32", "--min-height", "inf"}, "--min-height wants a finite number"},
      {detect, {"--socket", "s.sock", "--depth", "d.f32", "--intrinsics", "[[1e999, 0, 0], [0, 1, 0], [0, 0, 1]]"},
       "--intrinsics wants 3 rows of 3 numbers"}};
  for (const Case& c : cases) {
    Process run(c.binary, c.args, dir.path());
    EXPECT_EQ(run.wait_exit(10s), 2) << c.message;
    EXPECT_THAT(run.stderr_text(), HasSubstr(c.message));
    // The first letter is left out so that both "Usage" and "usage" match.
    EXPECT_THAT(run.stderr_text(), HasSubstr("sage: vantorel-")) << c.message;
  }
}

}  // namespace
}  // namespace vantorel::test
