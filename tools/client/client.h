#pragma once
// A session on the command channel: sends call lines and reads exactly the reply each one gets,
// so it never waits for a reply that does not come.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/connection.h"
#include "client/reply_kind.h"
#include "value/value.h"

namespace vantorel::client {

// Pixel size of an RGBA image (4 bytes per pixel).
struct ImageSize {
  int width = 1024;
  int height = 768;
  std::size_t rgba_bytes() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4; }
};

struct ClientOptions {
  ImageSize viewport;  // must match the server's width and height
  Millis reply_timeout{60'000};
  std::size_t max_reply_line = kMaxReplyLine;  // a longer JSON reply fails with ReplyTooLarge
};

// The largest capture a simulated camera sends: 16384 pixels a side and 2^24 pixels in all (the
// server's bounds), 4 bytes a pixel for colour and again for depth.
inline constexpr int kMaxCaptureSide = 16384;
inline constexpr std::int64_t kMaxCapturePixels = std::int64_t(1) << 24;

struct Reply {
  ReplyKind kind = ReplyKind::nothing;
  Value json;                        // json_line
  std::vector<std::string> buffers;  // viewport_frame: the frame; object_capture: colour, then depth
  ImageSize image{0, 0};             // pixel size of the raw buffers
};

class Client {
 public:
  Client(Connection connection, ClientOptions options) : connection_(std::move(connection)), options_(options) {}
  static Client connect(const std::filesystem::path& socket_path, ClientOptions options, Millis connect_timeout);

  // Sends one line (without its line feed) and reads its reply. The size of an object's capture
  // depends on the object's kind, so for `<object>.rtt()` the client first asks the object for
  // its properties() and sends the rtt() line after that reply.
  Reply call(std::string_view line);
  // The same into `reply`, whose buffers' storage is reused: a client that keeps one reply for a
  // series of frames allocates no new megabytes per frame.
  void call(std::string_view line, Reply& reply);

  Connection& connection() { return connection_; }
  const ClientOptions& options() const { return options_; }

 private:
  void exchange(std::string_view line, const Call& call, Reply& reply);
  // Number and pixel size of the raw buffers that answer `call`.
  std::pair<int, ImageSize> raw_shape(ReplyKind kind, const Call& call);
  std::pair<int, ImageSize> capture_shape(const Call& call);

  Connection connection_;
  ClientOptions options_;
};

}  // namespace vantorel::client
