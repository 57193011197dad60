#pragma once
// The cameras' exchanges with their peer processes over Unix stream sockets. No wait lasts
// longer than the stall limit without a byte moving; a peer that keeps up is never cut off.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "net/unix_stream.h"

namespace vantorel::cameras {

constexpr net::Millis peer_stall_limit{5000};

// Connects to a listening capture sink and sends the colour bytes, then the depth bytes, then
// closes. Answers false (and sends nothing more) when no sink listens, the sink goes away or
// stops taking bytes for `stall`.
bool push_capture(const std::filesystem::path& socket, const std::string& colour, const std::string& depth,
                  net::Millis stall = peer_stall_limit);

// One frame as a camera source sends it: sizes, then RGB and float32 depth, row by row.
struct Frame {
  std::uint32_t width = 0, height = 0;
  std::string colour;  // width * height * 3 bytes
  std::string depth;   // width * height * 4 bytes
};

class FrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Connects to a camera source, reads exactly one frame and closes. `on_size` is called with
// the sizes once they are read and found non-zero. Throws FrameError for a zero or oversized
// size, net::PeerError when the source is absent, closes early or stalls for `stall`.
Frame read_frame(const std::filesystem::path& socket, const std::function<void(std::uint32_t, std::uint32_t)>& on_size,
                 net::Millis stall = peer_stall_limit);

}  // namespace vantorel::cameras
