/*
 * Runs the two one-way exchanges with peer processes: push_capture sends a rendered image to a
 * sink, and read_frame takes one frame from a source. Each opens its own connection and sets the
 * deadline before moving a byte, so the deadline covers the exchange as a whole. They report
 * trouble differently: push_capture turns a peer's failure into false, while read_frame lets the
 * exception reach its caller.
 */
#include "objects/cameras/peer_exchange.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "objects/cameras/camera_record.h"
#include "value/literal_writer.h"

namespace vantorel::cameras {
namespace {

// A frame may not claim more pixels than a camera image may have (a 4-byte size pair can claim 2^64).
constexpr auto max_frame_pixels = static_cast<std::uint64_t>(max_image_pixels);
// Buffers grow by this much as bytes arrive, so a false header costs no memory up front.
constexpr std::size_t receive_chunk = std::size_t{16} << 20;

// Each byte is widened to unsigned before its shift, so a high top byte cannot run into a sign
// bit. The bytes 80 07 00 00 (hex) give 1920.
std::uint32_t little_endian_u32(const unsigned char* b) {
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

// The size of `out` serves as the progress count, so `got` is saved before the resize. A 40 MiB
// buffer is filled in steps of 16, 16 and 8 MiB. If a receive throws, the last step's bytes are
// left incomplete.
void receive_growing(net::UnixStream& stream, std::string& out, std::size_t size, net::Millis stall) {
  out.clear();
  while (out.size() < size) {
    const std::size_t got = out.size();
    out.resize(std::min(size, got + receive_chunk));
    stream.receive_exact(out.data() + got, out.size() - got, stall);
  }
}

}  // namespace

void check_socket_name(const std::string& name) {
  // Taking the byte as unsigned keeps UTF-8 bytes from 0x80 up out of the control range; as signed
  // values they would be below 0x20.
  const auto control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
  const bool bad = name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
                   std::any_of(name.begin(), name.end(), control);
  if (bad)
    throw std::invalid_argument("the camera name " + to_literal(Value(name)) +
                                " cannot name its socket in the temporary directory (no '/', no control "
                                "characters, not empty, '.' or '..')");
}

std::filesystem::path peer_socket_path(const std::string& tmp_dir, const std::string& name) {
  // The check must come first: joining a name that begins with "/" would replace tmp_dir
  // altogether.
  check_socket_name(name);
  return std::filesystem::path(tmp_dir) / (name + ".sock");
}

bool push_capture(const std::filesystem::path& socket, const std::string& colour, const std::string& depth,
                  const PeerBounds& bounds) {
  try {
    net::UnixStream stream = net::UnixStream::connect(socket, net::Millis(0));
    stream.bound_exchange(net::Clock::now() + bounds.total, bounds.stop);
    // No sizes are sent ahead, so the sink has to know where colour ends and depth begins.
    stream.send_all(colour, bounds.stall);
    stream.send_all(depth, bounds.stall);
    return true;
  } catch (const net::PeerError&) {
    return false;
  }
}

Frame read_frame(const std::filesystem::path& socket, const std::function<void(std::uint32_t, std::uint32_t)>& on_size,
                 const PeerBounds& bounds) {
  const net::Millis stall = bounds.stall;
  net::UnixStream stream = net::UnixStream::connect(socket, net::Millis(0));
  stream.bound_exchange(net::Clock::now() + bounds.total, bounds.stop);
  unsigned char header[8];
  stream.receive_exact(reinterpret_cast<char*>(header), sizeof header, stall);
  Frame frame;
  frame.width = little_endian_u32(header);
  frame.height = little_endian_u32(header + 4);
  // Widened before multiplying, because 65536 x 65536 would wrap to 0 in 32 bits.
  const std::uint64_t pixels = std::uint64_t{frame.width} * frame.height;
  if (pixels == 0)
    throw FrameError("the camera source sent a frame of " + std::to_string(frame.width) + " x " +
                     std::to_string(frame.height) + " pixels");
  if (pixels > max_frame_pixels)
    throw FrameError("the camera source sent a frame of " + std::to_string(frame.width) + " x " +
                     std::to_string(frame.height) + " pixels, more than " + std::to_string(max_frame_pixels));
  // Called after both size checks and before any pixel data is read, so an exception from it
  // abandons the frame. The time it takes counts towards the deadline.
  on_size(frame.width, frame.height);
  receive_growing(stream, frame.colour, pixels * 3, stall);
  receive_growing(stream, frame.depth, pixels * 4, stall);
  return frame;
}

}  // namespace vantorel::cameras
