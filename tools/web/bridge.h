#pragma once
// The viewer's side of the command channel: it is the server's one client, turns what pages ask
// for into call lines, and sends pages frames (as JPEG), the object list, the workflow, the
// server's output and its end. Frames are made only when a page has asked for one and something
// may have changed since its last one: a page's action, a line from the server, or simulated time
// moving while the last frames still differed.
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "session/server_launcher.h"
#include "web/jpeg_encoder.h"
#include "web/page_link.h"

namespace vantorel::web {

using session::LineSplitter;
using session::Millis;
using session::Stream;

struct BridgeOptions {
  client::ImageSize viewport;
  int jpeg_quality = 85;
  Millis reply_timeout{15'000};
  Millis poll_every{250};
};

// Binary messages start with this header: kind, then 7 bytes of padding, then two wall times in
// milliseconds since the epoch (little-endian doubles): when the bridge had the server's bytes,
// and when it had encoded them. The JPEG follows.
enum class FrameKind : unsigned char { view = 1, capture_colour = 2, capture_depth = 3 };
inline constexpr std::size_t kFrameHeader = 24;

class Bridge {
 public:
  // `server` is the process the viewer started (not owned), or nullptr for a server reached by
  // its socket only.
  Bridge(boost::asio::io_context& io, BridgeOptions options, client::Client client, session::ServerLauncher* server);
  ~Bridge();

  // Reads the cell's state and starts following the server.
  void start();
  // Hands over lines printed before start() (the server's start-up output).
  void note_line(Stream stream, std::string line);

  void attach(PageLink& page);
  void detach(PageLink& page);
  void on_message(PageLink& page, std::string_view text);

  // Ends the session: the server sees its client go and shuts down.
  void close();
  bool server_ended() const { return ended_.has_value(); }
  std::size_t pages() const { return pages_.size(); }

 private:
  struct PageState {
    bool wants_frame = false;
    std::uint64_t seen_generation = 0;
    std::size_t frame_hash = 0;  // of the last frame it got
  };

  // Channel calls; a connection failure ends the session with the server.
  client::Reply call(const std::string& line);
  void send(const std::string& line);
  void end_session(const std::string& why);
  void announce_end();

  void handle(PageLink& page, const Record& message);
  void act(const std::string& line);  // a call that changes what is seen
  void refresh_objects();
  const Record& object_record(const std::string& name);
  void select(PageLink* page, const std::string& name);
  void pick(PageLink& page, double x, double y);
  void add_shape(const std::string& shape, double x, double y);
  void edit(const Record& message);
  void workflow(const std::string& action);
  void guard_workflow_objects(const std::string& name) const;
  void view(const std::string& name);
  void centre(const std::string& name);
  void capture(const std::string& camera);

  void changed();
  void schedule_frames();
  void serve_frames();
  void poll_time();
  void arm_poll();
  void follow(Stream stream);
  void on_line(Stream stream, std::string line);
  void track_runner(const std::string& line);
  std::string node_after(const std::string& fun) const;
  bool run_going() const { return run_started_ && !run_ended_; }
  Value status() const;
  void flush_log();

  Value hello() const;
  void broadcast(const Value& message);
  static void send_to(PageLink& page, const Value& message);
  std::shared_ptr<const std::string> binary(FrameKind kind, double arrived_ms, const std::string& rgba, int w, int h);

  boost::asio::io_context& io_;
  BridgeOptions options_;
  std::optional<client::Client> client_;
  session::ServerLauncher* server_;
  JpegEncoder jpeg_;
  std::map<PageLink*, PageState> pages_;
  std::optional<std::string> ended_;

  // The cell as last read.
  Value objects_ = Value::record();
  Value workflow_;     // the document, or none
  Value default_view_;  // the view after the load
  std::string selected_;
  std::string node_;   // the workflow node last called
  bool paused_ = false;
  bool run_started_ = false;  // start() sent since the last stop()
  bool run_ended_ = false;    // the runner wrote its last line

  // Frames.
  std::uint64_t generation_ = 1;
  bool frames_posted_ = false;
  std::size_t last_hash_ = 0;
  bool last_identical_ = false;
  boost::asio::steady_timer frame_timer_;
  client::Reply frame_;

  // Simulated time.
  boost::asio::steady_timer poll_timer_;
  double sim_seconds_ = -1;
  std::chrono::steady_clock::time_point sim_seen_at_{};
  double real_time_factor_ = 0;
  int still_polls_ = 0;  // polls in a row that saw no simulated time pass
  Value time_extra_;  // further keys of the time record (time_scale, dropped_seconds)

  // The server's output.
  std::vector<std::unique_ptr<boost::asio::posix::stream_descriptor>> outputs_;
  std::vector<char> read_buffers_[2];
  std::deque<Value> recent_lines_;  // for pages that open later
  std::vector<Value> pending_lines_;
  boost::asio::steady_timer log_timer_;
  bool log_armed_ = false;
  boost::asio::steady_timer end_timer_;
  std::deque<std::string> last_errors_;
};

}  // namespace vantorel::web
