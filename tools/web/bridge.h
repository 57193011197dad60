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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "web/frame_stream.h"
#include "web/page_command_table.h"
#include "web/page_hub.h"
#include "web/page_link.h"
#include "web/runner_state.h"
#include "web/server_channel.h"
#include "web/server_output.h"
#include "web/server_process.h"
#include "web/time_poll.h"

namespace vantorel::web {

struct BridgeOptions {
  client::ImageSize viewport;
  int jpeg_quality = 85;
  Millis reply_timeout{15'000};
  Millis poll_every{250};
};

class Bridge {
 public:
  // `server` is the process the viewer started (not owned), or nullptr for a server reached by
  // its socket only.
  Bridge(boost::asio::io_context& io, BridgeOptions options, client::Client client, ServerProcess* server);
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
  client::Reply call(const std::string& line) { return channel_.call(line); }
  void send(const std::string& line) { channel_.call(line); }
  void end_session(const std::string& why);
  void announce_end();

  PageCommandTable page_commands();
  void act(const std::string& line);  // a call that changes what is seen
  void refresh_objects();
  const Record& object_record(const std::string& name);
  void select(const std::string& name);
  void pick(double x, double y);
  void add_shape(const std::string& shape, double x, double y);
  void set_pos(const std::string& name, const Vec3& pos);
  void set_rot(const std::string& name, const Vec3& rot);
  void rename(const std::string& name, const std::string& new_name);
  void remove(const std::string& name);
  void edit(const std::string& name, const std::function<void()>& change);
  void workflow(const std::string& action);
  void guard_workflow_objects(const std::string& name) const;
  void view(const std::string& name);
  void centre(const std::string& name);
  void capture(const std::string& camera);

  void changed();
  void on_time_polled(bool moved, bool status_changed);
  void follow(Stream stream);
  void on_line(Stream stream, std::string line);
  void on_runner_changed(bool state_changed, bool node_called);
  bool run_going() const { return runner_.running(); }
  Value status() const;

  Value hello() const;
  void broadcast(const Value& message) { pages_.broadcast(message); }

  boost::asio::io_context& io_;
  BridgeOptions options_;
  ServerChannel channel_;
  ServerProcess* server_;
  PageHub pages_;
  PageCommandTable commands_;
  std::optional<std::string> ended_;

  // The cell as last read.
  Value objects_ = Value::record();
  Value workflow_;     // the document, or none
  Value default_view_;  // the view after the load
  std::string selected_;
  bool paused_ = false;
  RunnerState runner_;
  FrameStream frames_;
  TimePoll time_;

  // The server's output.
  std::vector<std::unique_ptr<boost::asio::posix::stream_descriptor>> outputs_;
  std::vector<char> read_buffers_[2];
  ServerOutput output_;
  boost::asio::steady_timer end_timer_;
};

}  // namespace vantorel::web
