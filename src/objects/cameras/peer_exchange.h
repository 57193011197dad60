#pragma once
// The cameras' exchanges with their peer processes over Unix stream sockets. No wait lasts
// longer than the stall limit without a byte moving, no exchange longer than its deadline as a
// whole, and a stop signal ends any of them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "net/unix_stream.h"

namespace vantorel::cameras {

constexpr net::Millis peer_stall_limit{5000};
// The longest one exchange may take, however steadily its bytes move.
constexpr net::Millis peer_exchange_limit{30000};

struct PeerBounds {
  net::Millis stall = peer_stall_limit;
  net::Millis total = peer_exchange_limit;
  net::StopFlag stop = nullptr;
};

// Throws std::invalid_argument unless `name` can name a socket file inside the server's
// temporary directory: not empty, not "." or "..", no "/" and no control character.
void check_socket_name(const std::string& name);
// `tmp_dir`/`name`.sock, after check_socket_name(name).
std::filesystem::path peer_socket_path(const std::string& tmp_dir, const std::string& name);

// Connects to a listening capture sink and sends the colour bytes, then the depth bytes, then
// closes. Answers false (and sends nothing more) when no sink listens, the sink goes away, stops
// taking bytes for the stall limit or the exchange passes its deadline or is stopped.
bool push_capture(const std::filesystem::path& socket, const std::string& colour, const std::string& depth,
                  const PeerBounds& bounds = {});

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
// size, net::PeerError when the source is absent, closes early, stalls, passes the deadline or
// is stopped.
Frame read_frame(const std::filesystem::path& socket, const std::function<void(std::uint32_t, std::uint32_t)>& on_size,
                 const PeerBounds& bounds = {});

}  // namespace vantorel::cameras
