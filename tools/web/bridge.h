#pragma once
// The viewer's side of the command channel: it is the server's one client, turns what pages ask
// for into call lines, and sends pages frames (as JPEG), the object list, the workflow and the
// runner's state, the server's output and its end. The bridge puts together the parts that do
// each of these jobs (server_channel, page_hub, viewer_commands, cell_editing, view_control,
// camera_capture, workflow_control, runner_state, frame_stream, time_poll, server_output) and
// follows the output of a server that the viewer started.
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "session/server_launcher.h"
#include "web/camera_capture.h"
#include "web/cell_editing.h"
#include "web/frame_stream.h"
#include "web/object_list.h"
#include "web/page_command_table.h"
#include "web/page_hub.h"
#include "web/page_link.h"
#include "web/runner_state.h"
#include "web/server_channel.h"
#include "web/server_output.h"
#include "web/time_poll.h"
#include "web/view_control.h"
#include "web/workflow_control.h"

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
  void end_session(const std::string& why);
  void announce_end();

  // What the view shows may have changed.
  void changed();
  void on_time_polled(bool moved, bool status_changed);
  void on_runner_changed(bool state_changed, bool node_called);
  void follow(Stream stream);
  void on_line(Stream stream, std::string line);

  Value status() const;
  Value hello() const;

  boost::asio::io_context& io_;
  BridgeOptions options_;
  ServerChannel channel_;
  session::ServerLauncher* server_;
  std::optional<std::string> ended_;  // why the session ended, then what the pages are told
  PageHub pages_;

  RunnerState runner_;
  FrameStream frames_;
  TimePoll time_;
  ServerOutput output_;
  ObjectList objects_;
  WorkflowControl workflow_;
  CellEditing editing_;
  ViewControl view_;
  CameraCapture cameras_;
  PageCommandTable commands_;

  // The output of a server that the viewer started.
  std::vector<std::unique_ptr<boost::asio::posix::stream_descriptor>> outputs_;
  std::vector<char> read_buffers_[2];
  boost::asio::steady_timer end_timer_;
};

}  // namespace vantorel::web
