/*
 * Joins one server session to the pages attached to it. start() reads the cell's state and begins
 * to follow the server's output; attach() gives a new page the whole state in a "hello" message,
 * and on_message() passes its requests to the command table. Changes on the server's side, seen by
 * the time poll, the runner or the output, arrive as callbacks and end in a broadcast or in
 * changed(), which tells the time poll and the frame stream. The end runs in two steps:
 * end_session() notes the first reason, and announce_end() tells the pages after a short grace.
 */
#include "web/bridge.h"

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <iostream>
#include <stdexcept>

#include "value/json.h"
#include "web/viewer_commands.h"

namespace vantorel::web {
namespace {

namespace asio = boost::asio;

constexpr std::chrono::milliseconds kRunnerInterval(50);  // the most often the runner's state is asked
constexpr std::chrono::milliseconds kEndGrace(300);       // for the server's last error lines

}  // namespace

// The callbacks capture this and some reach members that are built later, such as workflow_ from
// the frames_ one, so those must not run before the constructor is done.
Bridge::Bridge(asio::io_context& io, BridgeOptions options, client::Client client, session::ServerLauncher* server)
    : io_(io),
      options_(options),
      channel_(std::move(client), [this](const std::string& why) { end_session(why); }),
      server_(server),
      runner_(
          io, [this] { return channel_.call("workflow.get_state()").json; }, kRunnerInterval,
          [this](bool state_changed, bool node_called) { on_runner_changed(state_changed, node_called); },
          [this](const std::string& what) {
            if (!ended_) std::cerr << "vantorel-web: " << what << '\n';
          }),
      frames_(
          io, channel_, options.viewport, options.jpeg_quality, [this] { return runner_.running() && !workflow_.paused(); },
          [this] { changed(); }),
      time_(io, channel_, pages_, options.poll_every,
            [this](bool moved, bool status_changed) { on_time_polled(moved, status_changed); }),
      output_(io, pages_),
      objects_(channel_, pages_),
      workflow_(channel_, runner_,
                [this] {
                  pages_.broadcast(status());
                  changed();
                }),
      editing_(
          channel_, pages_, objects_, [this] { changed(); }, [this](const std::string& name) { workflow_.guard(name); }),
      view_(channel_, objects_, [this] { changed(); }),
      cameras_(channel_, pages_, objects_, frames_),
      commands_(viewer_commands({frames_, view_, editing_, workflow_, cameras_})),
      end_timer_(io) {}

Bridge::~Bridge() = default;

void Bridge::start() {
  view_.remember_default();
  objects_.refresh();
  const Value profile = channel_.call("scene.get_profile()").json;
  if (const Value* w = profile.as_record().find("workflow")) runner_.set_document(*w);
  runner_.refresh();
  if (server_) {
    for (int fd : {server_->out_fd(), server_->err_fd()}) {
      // A stream_descriptor closes the descriptor it holds, so each gets a duplicate and the
      // launcher's own stays open. The order, out then err, is the index follow() uses.
      outputs_.push_back(std::make_unique<asio::posix::stream_descriptor>(io_, ::dup(fd)));
    }
    follow(Stream::out);
    follow(Stream::err);
  }
}

// ---- the session ----

void Bridge::end_session(const std::string& why) {
  // The channel and the end of the server's output can both report the end; the first reason is
  // kept and the timer is started once.
  if (ended_) return;
  ended_ = why;
  time_.cancel();
  runner_.cancel();
  end_timer_.expires_after(kEndGrace);
  end_timer_.async_wait([this](boost::system::error_code ec) {
    // A wait cancelled by close() arrives with ec set and announces nothing.
    if (!ec) announce_end();
  });
}

void Bridge::announce_end() {
  std::string text = "The server has ended: " + *ended_;
  if (server_) {
    if (const auto status = server_->poll_exit()) text += "; " + describe_exit(*status);
  }
  if (!output_.last_errors().empty()) {
    text += ". Its last error lines:";
    for (const std::string& e : output_.last_errors()) text += "\n" + e;
  }
  // The full text replaces the short reason, so a page that attaches later reads it in its hello.
  ended_ = text;
  output_.flush();
  Value m = page_message("ended");
  m.as_record().set("message", Value(text));
  pages_.broadcast(m);
}

void Bridge::close() {
  time_.cancel();
  frames_.cancel();
  output_.cancel();
  end_timer_.cancel();
  runner_.cancel();
  for (auto& output : outputs_) output->close();
  channel_.close();
}

// ---- pages ----

void Bridge::attach(PageLink& page) {
  // Read before the page is added, since the hub is not empty afterwards. It is true again when a
  // page joins after all others have left.
  const bool first = pages_.empty();
  pages_.add(page);
  frames_.add(page);
  PageHub::send(page, hello());
  if (first && channel_.open()) time_.start();
}

void Bridge::detach(PageLink& page) {
  pages_.remove(page);
  frames_.remove(page);
}

void Bridge::on_message(PageLink& page, std::string_view text) {
  try {
    const Value m = parse_json(text);
    if (!m.is_record()) throw std::invalid_argument("a message must be a JSON object, got " + std::string(text.substr(0, 80)));
    commands_.dispatch(page, m.as_record());
  } catch (const std::exception& e) {
    if (ended_) return;  // the page is told once, by the "ended" message
    Value m = page_message("error");
    m.as_record().set("message", Value(std::string(e.what())));
    PageHub::send(page, m);
  }
}

Value Bridge::hello() const {
  Value m = page_message("hello");
  Record& r = m.as_record();
  r.set("width", Value(options_.viewport.width));
  r.set("height", Value(options_.viewport.height));
  r.set("objects", objects_.records());
  r.set("workflow", runner_.document());
  r.set("runner", runner_.message());
  r.set("selected", Value(editing_.selected()));
  r.set("lines", output_.recent());
  r.set("status", status());
  r.set("ended", ended_ ? Value(*ended_) : Value());
  return m;
}

Value Bridge::status() const {
  Value m = page_message("status");
  Record& r = m.as_record();
  time_.add_to(r);
  r.set("paused", Value(workflow_.paused()));
  r.set("running", Value(runner_.running()));
  return m;
}

// ---- what changes by itself: frames, simulated time, the runner ----

void Bridge::changed() {
  time_.woke();
  frames_.changed();
}

void Bridge::on_time_polled(bool moved, bool status_changed) {
  // Simulated time may move while the picture stays the same; when the last frame was identical,
  // no new one is asked for here.
  if (moved && !frames_.last_identical()) changed();
  if (moved && runner_.running()) runner_.refresh_soon();
  if (status_changed) pages_.broadcast(status());
}

void Bridge::on_runner_changed(bool state_changed, bool node_called) {
  pages_.broadcast(runner_.message());
  if (state_changed) pages_.broadcast(status());
  if (!node_called) return;
  // A node that calls a simulated camera: the pages see what it sees.
  const Value* node = runner_.node(runner_.reading().node);
  const std::string fun = node ? node_text(*node, "fun") : "";
  if (fun != "capture" && fun != "pose_recognize") return;
  // Posted, so that the capture's own server calls run after this callback has returned. The name
  // is copied into the handler, and the pages are checked there because they may have left by
  // then.
  asio::post(io_, [this, camera = node_text(*node, "name")] {
    try {
      if (!pages_.empty()) cameras_.capture(camera);
    } catch (const std::exception&) {
      // not a simulated camera, or gone: nothing to show
    }
  });
}

// ---- the output of a server that the viewer started ----

void Bridge::note_line(Stream stream, std::string line) { on_line(stream, std::move(line)); }

void Bridge::follow(Stream stream) {
  const std::size_t i = stream == Stream::out ? 0 : 1;
  // The buffer is a member because it must outlive the asynchronous read. Each handler starts the
  // next read itself, so one read at a time uses it.
  read_buffers_[i].resize(64 * 1024);
  outputs_[i]->async_read_some(asio::buffer(read_buffers_[i]), [this, stream, i](boost::system::error_code ec, std::size_t n) {
    // close() aborts the pending read; the handler then leaves before it touches server_ or the
    // buffers.
    if (ec == asio::error::operation_aborted) return;
    LineSplitter& lines = server_->splitter(stream);
    // Any other error, end of file included, passes on an unfinished last line and stops the
    // reading of this stream. Of the two streams, only the end of standard output ends the
    // session.
    if (ec) {
      if (auto rest = lines.finish()) on_line(stream, std::move(*rest));
      if (stream == Stream::out) end_session("it closed its output");
      return;
    }
    lines.feed(std::string_view(read_buffers_[i].data(), n), [&](std::string line) { on_line(stream, std::move(line)); });
    follow(stream);
  });
}

void Bridge::on_line(Stream stream, std::string line) {
  if (stream == Stream::err) {
    output_.add_err(std::move(line));
  } else {
    output_.add_out(std::move(line));
    if (runner_.running()) runner_.refresh_soon();  // the runner writes as it calls a node
  }
  if (!pages_.empty()) changed();
}

}  // namespace vantorel::web
