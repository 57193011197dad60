#include "web/bridge.h"

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cmath>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "value/json.h"
#include "value/literal_writer.h"
#include "web/depth_colours.h"
#include "web/page_commands.h"

namespace vantorel::web {
namespace {

using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

constexpr std::size_t kMaxCapturePixels = 4096 * 4096;
constexpr auto kRunnerInterval = std::chrono::milliseconds(50);  // the most often the runner's state is asked

const Value* declare_of(const Value& workflow) {
  if (!workflow.is_record()) return nullptr;
  const Value* declare = workflow.as_record().find("declare");
  return declare && declare->is_record() ? declare : nullptr;
}

std::string string_at(const Value& record, std::string_view key) {
  if (!record.is_record()) return "";
  const Value* v = record.as_record().find(key);
  return v && v->is_string() ? v->as_string() : "";
}

}  // namespace

Bridge::Bridge(asio::io_context& io, BridgeOptions options, client::Client client, ServerProcess* server)
    : io_(io),
      options_(options),
      channel_(std::move(client), [this](const std::string& why) { end_session(why); }),
      server_(server),
      commands_(page_commands()),
      runner_(
          io, [this] { return call("workflow.get_state()").json; }, kRunnerInterval,
          [this](bool state_changed, bool node_called) { on_runner_changed(state_changed, node_called); },
          [this](const std::string& what) {
            if (!ended_) std::cerr << "vantorel-web: " << what << '\n';
          }),
      frames_(
          io, channel_, options.viewport, options.jpeg_quality, [this] { return run_going() && !paused_; },
          [this] { changed(); }),
      time_(io, channel_, pages_, options.poll_every,
            [this](bool moved, bool status_changed) { on_time_polled(moved, status_changed); }),
      output_(io, pages_),
      end_timer_(io) {}

Bridge::~Bridge() = default;

void Bridge::start() {
  default_view_ = call("scene.get_view()").json;
  refresh_objects();
  const Value profile = call("scene.get_profile()").json;
  if (const Value* w = profile.as_record().find("workflow")) workflow_ = *w;
  runner_.set_document(workflow_);
  runner_.refresh();
  if (server_) {
    for (int fd : {server_->out_fd(), server_->err_fd()}) {
      outputs_.push_back(std::make_unique<asio::posix::stream_descriptor>(io_, ::dup(fd)));
    }
    follow(Stream::out);
    follow(Stream::err);
  }
}

void Bridge::end_session(const std::string& why) {
  if (ended_) return;
  ended_ = why;
  time_.cancel();
  runner_.cancel();
  // Let the server's last error lines arrive before saying why it ended.
  end_timer_.expires_after(std::chrono::milliseconds(300));
  end_timer_.async_wait([this](boost::system::error_code ec) {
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
  ended_ = text;
  output_.flush();
  Value m = page_message("ended");
  m.as_record().set("message", Value(text));
  broadcast(m);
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

// What a page may ask for.
PageCommandTable Bridge::page_commands() {
  using F = PageField;
  return {
      {"frame", {}, [this](PageLink& page, const PageArguments&) { frames_.want(page); }},
      {"rotate", {F::number("x", -3600, 3600), F::number("y", -3600, 3600)},
       [this](PageLink&, const PageArguments& a) {
         act("scene.rotate(" + literal(Value(a.number("x"))) + ", " + literal(Value(a.number("y"))) + ")");
       }},
      {"pan", {F::number("x", -100000, 100000), F::number("y", -100000, 100000)},
       [this](PageLink&, const PageArguments& a) {
         act("scene.pan(" + literal(Value(a.number("x"))) + ", " + literal(Value(a.number("y"))) + ")");
       }},
      {"zoom", {F::number("f", 0.05, 20)},
       [this](PageLink&, const PageArguments& a) { act("scene.zoom(" + literal(Value(a.number("f"))) + ")"); }},
      {"view", {F::text("name")}, [this](PageLink&, const PageArguments& a) { view(a.text("name")); }},
      {"centre", {F::text("name")}, [this](PageLink&, const PageArguments& a) { centre(a.text("name")); }},
      {"pick", {F::number("x", 0, 1), F::number("y", 0, 1)},
       [this](PageLink&, const PageArguments& a) { pick(a.number("x"), a.number("y")); }},
      {"select", {F::text("name")}, [this](PageLink&, const PageArguments& a) { select(a.text("name")); }},
      {"add", {F::text("shape"), F::number("x", 0, 1), F::number("y", 0, 1)},
       [this](PageLink&, const PageArguments& a) { add_shape(a.text("shape"), a.number("x"), a.number("y")); }},
      {"set_pos", {F::text("name"), F::vec3("pos", -1000, 1000)},
       [this](PageLink&, const PageArguments& a) { set_pos(a.text("name"), a.vec3("pos")); }},
      {"set_rot", {F::text("name"), F::vec3("rot", -100, 100)},
       [this](PageLink&, const PageArguments& a) { set_rot(a.text("name"), a.vec3("rot")); }},
      {"rename", {F::text("name"), F::new_name("new_name")},
       [this](PageLink&, const PageArguments& a) { rename(a.text("name"), a.text("new_name")); }},
      {"remove", {F::text("name")}, [this](PageLink&, const PageArguments& a) { remove(a.text("name")); }},
      {"workflow", {F::text("action")}, [this](PageLink&, const PageArguments& a) { workflow(a.text("action")); }},
      {"capture", {F::text("name")}, [this](PageLink&, const PageArguments& a) { capture(a.text("name")); }},
  };
}

void Bridge::act(const std::string& line) {
  send(line);
  changed();
}

void Bridge::refresh_objects() {
  objects_ = call("scene.get_active_obj_properties()").json;
  Value m = page_message("objects");
  m.as_record().set("objects", objects_);
  broadcast(m);
}

const Record& Bridge::object_record(const std::string& name) {
  const Value* record = objects_.as_record().find(name);
  if (!record) throw std::invalid_argument("no object named " + literal(Value(name)));
  return record->as_record();
}

void Bridge::select(const std::string& name) {
  object_record(name);
  const Value record = call("editor.select(" + literal(Value(name)) + ")").json;
  selected_ = name;
  Value m = page_message("selected");
  m.as_record().set("name", Value(name));
  m.as_record().set("record", record);
  broadcast(m);
}

void Bridge::pick(double x, double y) {
  const Value hit = call("editor.ray(" + literal(Value(x)) + ", " + literal(Value(y)) + ")").json;
  changed();  // the ray is drawn into the world
  const std::string name = string_at(hit, "name");
  if (!name.empty()) {
    refresh_objects();
    if (objects_.as_record().contains(name)) return select(name);
  }
  selected_.clear();
  Value m = page_message("selected");
  m.as_record().set("name", Value(""));
  m.as_record().set("pos", hit.as_record().get("pos", Value()));
  broadcast(m);
}

void Bridge::add_shape(const std::string& shape, double x, double y) {
  std::string arguments;
  if (shape == "cube") arguments = "[0, 0, 0], [0.05, 0.05, 0.05])";
  else if (shape == "cylinder") arguments = "[0, 0, 0], 0.025, 0.06)";
  else if (shape == "box") arguments = "[0, 0, 0], [0.12, 0.12, 0.06], 0.05)";
  else throw std::invalid_argument("shape must be 'cube', 'cylinder' or 'box', got " + literal(Value(shape)));
  const Value hit = call("editor.ray(" + literal(Value(x)) + ", " + literal(Value(y)) + ")").json;
  const List& pos = hit.as_record().at("pos").as_list();
  Vec3 at{pos.at(0).as_number(), pos.at(1).as_number(), pos.at(2).as_number()};
  if (at == Vec3{0, 0, 0}) throw std::invalid_argument("nothing under the cursor to put the " + shape + " on");
  at[2] += 0.001;
  const Value added = call("editor.add_" + shape + "(" + literal(at) + ", " + arguments).json;
  changed();
  if (!added.is_record() || added.as_record().empty()) throw std::runtime_error("the server could not add the " + shape);
  refresh_objects();
  select(added.as_record().at("name").as_string());
}

void Bridge::set_pos(const std::string& name, const Vec3& pos) {
  edit(name, [&] { act(object_path(name) + ".set_pos(" + literal(pos) + ")"); });
}

void Bridge::set_rot(const std::string& name, const Vec3& rot) {
  edit(name, [&] { act(object_path(name) + ".set_rot(" + literal(rot) + ")"); });
}

void Bridge::rename(const std::string& name, const std::string& new_name) {
  edit(name, [&] {
    if (objects_.as_record().contains(new_name)) throw std::invalid_argument("an object named " + literal(Value(new_name)) + " exists already");
    guard_workflow_objects(name);
    act("editor.rename(" + literal(Value(name)) + ", " + literal(Value(new_name)) + ")");
    if (selected_ == name) selected_ = new_name;
  });
}

void Bridge::remove(const std::string& name) {
  edit(name, [&] {
    guard_workflow_objects(name);
    act("editor.remove(" + literal(Value(name)) + ")");
    if (selected_ != name) return;
    selected_.clear();
    Value none = page_message("selected");
    none.as_record().set("name", Value(""));
    broadcast(none);
  });
}

// A change of the object `name` as the list stands now; then the list and the selection again.
void Bridge::edit(const std::string& name, const std::function<void()>& change) {
  refresh_objects();
  object_record(name);
  change();
  refresh_objects();
  if (!selected_.empty()) select(selected_);
}

void Bridge::guard_workflow_objects(const std::string& name) const {
  if (!run_going()) return;
  if (const Value* declare = declare_of(workflow_)) {
    for (const auto& [id, node] : declare->as_record()) {
      if (string_at(node, "name") == name) {
        throw std::invalid_argument(literal(Value(name)) + " takes part in the running workflow (node " + literal(Value(id)) +
                                    "); stop the workflow first");
      }
    }
  }
}

void Bridge::workflow(const std::string& action) {
  if (action == "start") {
    const Value* declare = declare_of(workflow_);
    if (!declare || !workflow_.as_record().contains("run")) throw std::invalid_argument("this scene has no workflow document to start");
    runner_.refresh();
    if (run_going()) throw std::invalid_argument("the workflow is running already; stop it first");
    if (runner_.reading().state != "off") send("workflow.stop()");  // a new run starts from the restored cell
    send("workflow.start()");
    runner_.refresh();
  } else if (action == "stop") {
    send("workflow.stop()");
    runner_.refresh();
  } else if (action == "pause" || action == "resume") {
    paused_ = action == "pause";
    send(std::string("scene.play(") + (paused_ ? "False" : "True") + ")");
  } else {
    throw std::invalid_argument("workflow action must be start, stop, pause or resume, got " + literal(Value(action)));
  }
  broadcast(status());
  changed();
}

void Bridge::view(const std::string& name) {
  if (name == "default") {
    const Record& v = default_view_.as_record();
    act("scene.set_view(" + literal(v.at("distance")) + ", " + literal(v.at("yaw")) + ", " + literal(v.at("pitch")) + ", " +
        literal(v.at("target")) + ")");
  } else if (name == "fit") {
    if (objects_.as_record().empty()) throw std::invalid_argument("the scene lists no object to fit the view to");
    act("scene.fit_view()");
  } else if (name == "front" || name == "back" || name == "top" || name == "left" || name == "right") {
    act("scene.rotate_" + name + "()");
  } else {
    throw std::invalid_argument("unknown view " + literal(Value(name)));
  }
}

// Turns the view onto the object's position, keeping distance and direction.
void Bridge::centre(const std::string& name) {
  refresh_objects();
  const Value pos = object_record(name).get("pos", Value());
  const Record& v = call("scene.get_view()").json.as_record();
  act("scene.set_view(" + literal(v.at("distance")) + ", " + literal(v.at("yaw")) + ", " + literal(v.at("pitch")) + ", " +
      literal(finite_vec3(Record{{"pos", pos}}, "pos", -1e6, 1e6)) + ")");
}

void Bridge::capture(const std::string& camera) {
  refresh_objects();
  const Record& record = object_record(camera);
  if (record.get("kind", Value()) != Value("Camera3D"))
    throw std::invalid_argument(literal(Value(camera)) + " is not a simulated camera (Camera3D)");
  const double pixels = record.get("pixels_w", Value(0)).as_number() * record.get("pixels_h", Value(0)).as_number();
  if (!(pixels > 0 && pixels <= double(kMaxCapturePixels)))
    throw std::invalid_argument(literal(Value(camera)) + " has " + std::to_string(pixels) + " pixels; the viewer shows at most 4096 x 4096");
  const client::Reply reply = call(object_path(camera) + ".rtt()");
  const double arrived = epoch_ms();
  if (reply.buffers.size() != 2) throw std::runtime_error("the camera " + literal(Value(camera)) + " sent no capture");
  const int w = reply.image.width, h = reply.image.height;
  Value m = page_message("capture");
  m.as_record().set("name", Value(camera));
  m.as_record().set("width", Value(w));
  m.as_record().set("height", Value(h));
  broadcast(m);
  const auto colour = frames_.encode(FrameKind::capture_colour, arrived, reply.buffers[0], w, h);
  const auto depth = frames_.encode(FrameKind::capture_depth, arrived, depth_colour_map(reply.buffers[1]), w, h);
  pages_.broadcast_binary(colour);
  pages_.broadcast_binary(depth);
}

// ---- frames and time ----

void Bridge::changed() {
  time_.woke();
  frames_.changed();
}

void Bridge::on_time_polled(bool moved, bool status_changed) {
  if (moved && !frames_.last_identical()) changed();
  if (moved && run_going()) runner_.refresh_soon();
  if (status_changed) broadcast(status());
}

Value Bridge::status() const {
  Value m = page_message("status");
  Record& r = m.as_record();
  time_.add_to(r);
  r.set("paused", Value(paused_));
  r.set("running", Value(run_going()));
  return m;
}

// ---- the server's output ----

void Bridge::note_line(Stream stream, std::string line) { on_line(stream, std::move(line)); }

void Bridge::follow(Stream stream) {
  const std::size_t i = stream == Stream::out ? 0 : 1;
  read_buffers_[i].resize(64 * 1024);
  outputs_[i]->async_read_some(asio::buffer(read_buffers_[i]), [this, stream, i](boost::system::error_code ec, std::size_t n) {
    if (ec == asio::error::operation_aborted) return;
    LineSplitter& lines = server_->splitter(stream);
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
    if (run_going()) runner_.refresh_soon();  // the runner writes as it calls a node
  }
  if (!pages_.empty()) changed();
}

void Bridge::on_runner_changed(bool state_changed, bool node_called) {
  broadcast(runner_.message());
  if (state_changed) broadcast(status());
  if (!node_called) return;
  // A node that calls a simulated camera: the pages see what it sees.
  const Value* node = runner_.node(runner_.reading().node);
  const std::string fun = node ? string_at(*node, "fun") : "";
  if (fun != "capture" && fun != "pose_recognize") return;
  asio::post(io_, [this, camera = string_at(*node, "name")] {
    try {
      if (!pages_.empty()) capture(camera);
    } catch (const std::exception&) {
      // not a simulated camera, or gone: nothing to show
    }
  });
}

// ---- messages ----

Value Bridge::hello() const {
  Value m = page_message("hello");
  Record& r = m.as_record();
  r.set("width", Value(options_.viewport.width));
  r.set("height", Value(options_.viewport.height));
  r.set("objects", objects_);
  r.set("workflow", workflow_);
  r.set("runner", runner_.message());
  r.set("selected", Value(selected_));
  r.set("lines", output_.recent());
  r.set("status", status());
  r.set("ended", ended_ ? Value(*ended_) : Value());
  return m;
}

}  // namespace vantorel::web
