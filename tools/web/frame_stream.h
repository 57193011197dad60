#pragma once
// The view's frames for the pages, as JPEG over their WebSockets. A frame is made only when a page
// has asked for one and something may have changed since its last one (changed()); a page whose
// picture is the same as the new frame is not sent it again.
//
// The server says nothing of whether a frame changed (scene.rtt() answers the raw RGBA bytes and
// nothing else), so the stream compares each frame with the one before, byte for byte: exact,
// and cheaper than hashing the whole frame (a comparison of equal frames reads at memory speed,
// one of differing frames mostly stops early).
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "client/client.h"
#include "web/jpeg_encoder.h"
#include "web/page_link.h"
#include "web/server_channel.h"

namespace vantorel::web {

// Binary messages start with this header: kind, then 7 bytes of padding, then two wall times in
// milliseconds since the epoch (little-endian doubles): when the bridge had the server's bytes,
// and when it had encoded them. The JPEG follows.
enum class FrameKind : unsigned char { view = 1, capture_colour = 2, capture_depth = 3 };
inline constexpr std::size_t kFrameHeader = 24;

// Wall time in milliseconds since the epoch, as the frame header holds it.
double epoch_ms();

class FrameStream {
 public:
  // Whether the world goes on changing by itself (a run under way, not paused): then a frame
  // that came out the same is looked at again soon, through `look_again`.
  using Live = std::function<bool()>;

  FrameStream(boost::asio::io_context& io, ServerChannel& channel, client::ImageSize viewport, int jpeg_quality, Live live,
              std::function<void()> look_again);

  void add(PageLink& page) { pages_[&page] = Wants{}; }
  void remove(PageLink& page) { pages_.erase(&page); }
  // The page asks for its next frame.
  void want(PageLink& page);
  // What the view shows may have changed.
  void changed();
  // Whether the last frame made was the same as the one before it.
  bool last_identical() const { return last_identical_; }
  void cancel() { recheck_timer_.cancel(); }

  // A binary message of `kind`: the header, then the RGBA image of w x h pixels as JPEG.
  std::shared_ptr<const std::string> encode(FrameKind kind, double arrived_ms, const std::string& rgba, int w, int h);

 private:
  struct Wants {
    bool frame = false;                 // it has asked for a frame
    std::uint64_t seen_generation = 0;  // the changes it has seen a frame after
    std::uint64_t picture = 0;          // the picture it shows
  };

  void schedule();
  void serve();

  boost::asio::io_context& io_;
  ServerChannel& channel_;
  client::ImageSize viewport_;
  JpegEncoder jpeg_;
  Live live_;
  std::function<void()> look_again_;
  std::map<PageLink*, Wants> pages_;
  std::uint64_t generation_ = 1;
  std::uint64_t picture_ = 0;  // counts the frames that differed from the one before
  bool posted_ = false;
  bool last_identical_ = false;
  client::Reply frame_, previous_;  // the next frame and the last one; their storage is reused
  boost::asio::steady_timer recheck_timer_;
};

}  // namespace vantorel::web
