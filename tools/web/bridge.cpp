#include "web/bridge.h"

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "value/json.h"
#include "value/literal_writer.h"
#include "web/depth_colours.h"
#include "web/page_commands.h"

namespace vantorel::web {
namespace {

using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

constexpr std::size_t kRecentLines = 400;
constexpr std::size_t kLastErrors = 12;
constexpr std::size_t kMaxCapturePixels = 4096 * 4096;
constexpr auto kRunningRecheck = std::chrono::milliseconds(20);

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The value as JSON that a browser reads: non-finite numbers become strings, bytes their size.
Value page_safe(const Value& v) {
  if (v.is_float() && !std::isfinite(v.as_number())) return Value(to_literal(v));
  if (v.is_bytes()) return Value("<" + std::to_string(v.as_bytes().size()) + " bytes>");
  if (v.is_list() || v.is_tuple()) {
    List items;
    for (const Value& item : v.items()) items.push_back(page_safe(item));
    return Value(std::move(items));
  }
  if (v.is_record()) {
    Record r;
    for (const auto& [key, item] : v.as_record()) r.set(key, page_safe(item));
    return Value(std::move(r));
  }
  return v;
}

Value message(const char* type) { return Value(Record{{"type", Value(type)}}); }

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

Bridge::Bridge(asio::io_context& io, BridgeOptions options, client::Client client, session::ServerLauncher* server)
    : io_(io),
      options_(options),
      server_(server),
      jpeg_(options.jpeg_quality),
      frame_timer_(io),
      poll_timer_(io),
      log_timer_(io),
      end_timer_(io) {
  client_.emplace(std::move(client));
}

Bridge::~Bridge() = default;

void Bridge::start() {
  default_view_ = call("scene.get_view()").json;
  refresh_objects();
  const Value profile = call("scene.get_profile()").json;
  if (const Value* w = profile.as_record().find("workflow")) workflow_ = *w;
  if (server_) {
    for (int fd : {server_->out_fd(), server_->err_fd()}) {
      outputs_.push_back(std::make_unique<asio::posix::stream_descriptor>(io_, ::dup(fd)));
    }
    follow(Stream::out);
    follow(Stream::err);
  }
}

// ---- the channel ----

client::Reply Bridge::call(const std::string& line) {
  if (!client_) throw std::runtime_error(ended_ ? *ended_ : "the server has ended");
  try {
    return client_->call(line);
  } catch (const client::ConnectionError& e) {
    end_session(e.what());
    throw std::runtime_error("the server has ended (" + std::string(e.what()) + ")");
  }
}

void Bridge::send(const std::string& line) { call(line); }

void Bridge::end_session(const std::string& why) {
  if (ended_) return;
  ended_ = why;
  client_.reset();
  poll_timer_.cancel();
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
  if (!last_errors_.empty()) {
    text += ". Its last error lines:";
    for (const std::string& e : last_errors_) text += "\n" + e;
  }
  ended_ = text;
  flush_log();
  Value m = message("ended");
  m.as_record().set("message", Value(text));
  broadcast(m);
}

void Bridge::close() {
  poll_timer_.cancel();
  frame_timer_.cancel();
  log_timer_.cancel();
  end_timer_.cancel();
  for (auto& output : outputs_) output->close();
  client_.reset();
}

// ---- pages ----

void Bridge::attach(PageLink& page) {
  const bool first = pages_.empty();
  pages_[&page] = PageState{};
  send_to(page, hello());
  if (first && client_) arm_poll();
}

void Bridge::detach(PageLink& page) { pages_.erase(&page); }

void Bridge::on_message(PageLink& page, std::string_view text) {
  try {
    const Value m = parse_json(text);
    if (!m.is_record()) throw std::invalid_argument("a message must be a JSON object, got " + std::string(text.substr(0, 80)));
    handle(page, m.as_record());
  } catch (const std::exception& e) {
    if (ended_) return;  // the page is told once, by the "ended" message
    Value m = message("error");
    m.as_record().set("message", Value(std::string(e.what())));
    send_to(page, m);
  }
}

void Bridge::handle(PageLink& page, const Record& m) {
  const std::string op = text_of(m, "op");
  if (op == "frame") {
    pages_.at(&page).wants_frame = true;
    schedule_frames();
  } else if (op == "rotate") {
    act("scene.rotate(" + literal(Value(finite_number(m, "x", -3600, 3600))) + ", " +
        literal(Value(finite_number(m, "y", -3600, 3600))) + ")");
  } else if (op == "pan") {
    act("scene.pan(" + literal(Value(finite_number(m, "x", -100000, 100000))) + ", " +
        literal(Value(finite_number(m, "y", -100000, 100000))) + ")");
  } else if (op == "zoom") {
    act("scene.zoom(" + literal(Value(finite_number(m, "f", 0.05, 20))) + ")");
  } else if (op == "view") {
    view(text_of(m, "name"));
  } else if (op == "centre") {
    centre(text_of(m, "name"));
  } else if (op == "pick") {
    pick(page, finite_number(m, "x", 0, 1), finite_number(m, "y", 0, 1));
  } else if (op == "select") {
    select(&page, text_of(m, "name"));
  } else if (op == "add") {
    add_shape(text_of(m, "shape"), finite_number(m, "x", 0, 1), finite_number(m, "y", 0, 1));
  } else if (op == "set_pos" || op == "set_rot" || op == "rename" || op == "remove") {
    edit(m);
  } else if (op == "workflow") {
    workflow(text_of(m, "action"));
  } else if (op == "capture") {
    capture(text_of(m, "name"));
  } else {
    throw std::invalid_argument("unknown op '" + op + "'");
  }
}

void Bridge::act(const std::string& line) {
  send(line);
  changed();
}

void Bridge::refresh_objects() {
  objects_ = call("scene.get_active_obj_properties()").json;
  Value m = message("objects");
  m.as_record().set("objects", objects_);
  broadcast(m);
}

const Record& Bridge::object_record(const std::string& name) {
  const Value* record = objects_.as_record().find(name);
  if (!record) throw std::invalid_argument("no object named " + literal(Value(name)));
  return record->as_record();
}

void Bridge::select(PageLink* page, const std::string& name) {
  (void)page;
  object_record(name);
  const Value record = call("editor.select(" + literal(Value(name)) + ")").json;
  selected_ = name;
  Value m = message("selected");
  m.as_record().set("name", Value(name));
  m.as_record().set("record", record);
  broadcast(m);
}

void Bridge::pick(PageLink& page, double x, double y) {
  const Value hit = call("editor.ray(" + literal(Value(x)) + ", " + literal(Value(y)) + ")").json;
  changed();  // the ray is drawn into the world
  const std::string name = string_at(hit, "name");
  if (!name.empty()) {
    refresh_objects();
    if (objects_.as_record().contains(name)) return select(&page, name);
  }
  selected_.clear();
  Value m = message("selected");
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
  select(nullptr, added.as_record().at("name").as_string());
}

void Bridge::edit(const Record& m) {
  const std::string op = text_of(m, "op");
  const std::string name = text_of(m, "name");
  refresh_objects();
  object_record(name);
  if (op == "set_pos") {
    act(object_path(name) + ".set_pos(" + literal(finite_vec3(m, "pos", -1000, 1000)) + ")");
  } else if (op == "set_rot") {
    act(object_path(name) + ".set_rot(" + literal(finite_vec3(m, "rot", -100, 100)) + ")");
  } else if (op == "rename") {
    const std::string new_name = checked_new_name(text_of(m, "new_name"));
    if (objects_.as_record().contains(new_name)) throw std::invalid_argument("an object named " + literal(Value(new_name)) + " exists already");
    guard_workflow_objects(name);
    act("editor.rename(" + literal(Value(name)) + ", " + literal(Value(new_name)) + ")");
    if (selected_ == name) selected_ = new_name;
  } else {
    guard_workflow_objects(name);
    act("editor.remove(" + literal(Value(name)) + ")");
    if (selected_ == name) {
      selected_.clear();
      Value none = message("selected");
      none.as_record().set("name", Value(""));
      broadcast(none);
    }
  }
  refresh_objects();
  if (!selected_.empty()) select(nullptr, selected_);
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
    if (run_going()) throw std::invalid_argument("the workflow is running already; stop it first");
    if (run_started_) send("workflow.stop()");  // a new run starts from the restored cell
    run_started_ = true;
    run_ended_ = false;
    node_.clear();
    send("workflow.start()");
  } else if (action == "stop") {
    send("workflow.stop()");
    run_started_ = false;
    run_ended_ = false;
    node_.clear();
  } else if (action == "pause" || action == "resume") {
    paused_ = action == "pause";
    send(std::string("scene.play(") + (paused_ ? "False" : "True") + ")");
  } else {
    throw std::invalid_argument("workflow action must be start, stop, pause or resume, got " + literal(Value(action)));
  }
  Value n = message("node");
  n.as_record().set("id", Value(node_));
  broadcast(n);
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
  Value m = message("capture");
  m.as_record().set("name", Value(camera));
  m.as_record().set("width", Value(w));
  m.as_record().set("height", Value(h));
  broadcast(m);
  const auto colour = binary(FrameKind::capture_colour, arrived, reply.buffers[0], w, h);
  const auto depth = binary(FrameKind::capture_depth, arrived, depth_colour_map(reply.buffers[1]), w, h);
  for (auto& [page, state] : pages_) page->send_binary(colour), page->send_binary(depth);
}

// ---- frames ----

void Bridge::changed() {
  ++generation_;
  still_polls_ = 0;
  schedule_frames();
}

void Bridge::schedule_frames() {
  if (frames_posted_) return;
  frames_posted_ = true;
  asio::post(io_, [this] { serve_frames(); });
}

void Bridge::serve_frames() {
  frames_posted_ = false;
  if (!client_) return;
  std::vector<PageLink*> due;
  for (auto& [page, state] : pages_) {
    if (state.wants_frame && state.seen_generation != generation_) due.push_back(page);
  }
  if (due.empty()) return;
  try {
    client_->call("scene.rtt()", frame_);
  } catch (const client::ConnectionError& e) {
    return end_session(e.what());
  }
  const double arrived = epoch_ms();
  const std::string& rgba = frame_.buffers.at(0);
  const std::size_t hash = std::hash<std::string_view>{}(rgba);
  last_identical_ = hash == last_hash_;
  last_hash_ = hash;
  std::shared_ptr<const std::string> bytes;
  bool waiting = false;
  for (PageLink* page : due) {
    PageState& state = pages_.at(page);
    state.seen_generation = generation_;
    if (state.frame_hash == hash) {  // it shows this picture already
      waiting = true;
      continue;
    }
    if (!bytes) bytes = binary(FrameKind::view, arrived, rgba, options_.viewport.width, options_.viewport.height);
    state.frame_hash = hash;
    state.wants_frame = false;
    page->send_binary(bytes);
  }
  // While the workflow runs, a picture that stayed the same is looked at again soon: the run goes
  // on whether or not it shows.
  if (waiting && run_going() && !paused_) {
    frame_timer_.expires_after(kRunningRecheck);
    frame_timer_.async_wait([this](boost::system::error_code ec) {
      if (!ec) changed();
    });
  }
}

std::shared_ptr<const std::string> Bridge::binary(FrameKind kind, double arrived_ms, const std::string& rgba, int w, int h) {
  auto bytes = std::make_shared<std::string>(kFrameHeader, '\0');
  (*bytes)[0] = static_cast<char>(kind);
  std::memcpy(bytes->data() + 8, &arrived_ms, sizeof arrived_ms);
  jpeg_.encode(rgba, w, h, *bytes);
  const double encoded_ms = epoch_ms();
  std::memcpy(bytes->data() + 16, &encoded_ms, sizeof encoded_ms);
  return bytes;
}

// ---- simulated time ----

// Every poll_every while the world moves or a page acts; after a few still polls, once a second.
void Bridge::arm_poll() {
  constexpr int kQuietPolls = 8;
  poll_timer_.expires_after(still_polls_ > kQuietPolls ? std::max(options_.poll_every, Millis(1000)) : options_.poll_every);
  poll_timer_.async_wait([this](boost::system::error_code ec) {
    if (!ec) poll_time();
  });
}

void Bridge::poll_time() {
  if (!client_ || pages_.empty()) return;  // attach() starts polling again
  Value time;
  try {
    time = call("scene.get_sim_time()").json;
  } catch (const std::exception&) {
    return;  // the session has ended and the pages are told
  }
  const Record& r = time.as_record();
  const double seconds = r.get("seconds", Value(0.0)).as_number();
  const auto now = Clock::now();
  const bool moved = sim_seconds_ >= 0 && seconds > sim_seconds_;
  if (sim_seconds_ >= 0) {
    const double wall = std::chrono::duration<double>(now - sim_seen_at_).count();
    const double factor = wall > 0 ? (seconds - sim_seconds_) / wall : 0;
    real_time_factor_ = 0.5 * real_time_factor_ + 0.5 * factor;
  }
  const bool status_changed = moved || sim_seconds_ < 0 || real_time_factor_ > 0.001;
  sim_seconds_ = seconds;
  sim_seen_at_ = now;
  time_extra_ = Value::record();
  for (const char* key : {"time_scale", "dropped_seconds"}) {
    if (const Value* v = r.find(key)) time_extra_.as_record().set(key, *v);
  }
  if (!moved) real_time_factor_ = 0;
  still_polls_ = moved ? 0 : still_polls_ + 1;
  if (moved && !last_identical_) changed();
  if (status_changed) broadcast(status());
  arm_poll();
}

Value Bridge::status() const {
  Value m = message("status");
  Record& r = m.as_record();
  r.set("sim_seconds", Value(std::max(sim_seconds_, 0.0)));
  r.set("real_time_factor", Value(real_time_factor_));
  r.set("paused", Value(paused_));
  r.set("running", Value(run_going()));
  for (const auto& [key, v] : time_extra_.is_record() ? time_extra_.as_record() : Record{}) r.set(key, v);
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
    last_errors_.push_back(line);
    if (last_errors_.size() > kLastErrors) last_errors_.pop_front();
  } else {
    track_runner(line);
  }
  Value entry(Record{{"s", Value(stream == Stream::out ? "out" : "err")}, {"t", Value(std::move(line))}});
  recent_lines_.push_back(entry);
  if (recent_lines_.size() > kRecentLines) recent_lines_.pop_front();
  pending_lines_.push_back(std::move(entry));
  if (pending_lines_.size() >= kRecentLines) {
    flush_log();  // a full batch goes at once
  } else if (!log_armed_) {
    log_armed_ = true;
    log_timer_.expires_after(std::chrono::milliseconds(100));
    log_timer_.async_wait([this](boost::system::error_code ec) {
      if (!ec) flush_log();
    });
  }
  if (!pages_.empty()) changed();
}

void Bridge::flush_log() {
  log_armed_ = false;
  if (pending_lines_.empty()) return;
  Value m = message("log");
  m.as_record().set("lines", Value(std::move(pending_lines_)));
  pending_lines_.clear();
  broadcast(m);
}

// Which node the runner called: a successor of the last one with this function, else the first
// node with it.
std::string Bridge::node_after(const std::string& fun) const {
  const Value* declare = declare_of(workflow_);
  if (!declare) return "";
  const Record& nodes = declare->as_record();
  const auto has_fun = [&](const std::string& id) { return nodes.contains(id) && string_at(nodes.at(id), "fun") == fun; };
  std::vector<std::string> candidates;
  if (node_.empty()) {
    candidates.push_back(string_at(workflow_, "run"));
  } else if (nodes.contains(node_)) {
    const Value& node = nodes.at(node_);
    candidates.push_back(string_at(node, "next"));
    if (const Value* alt = node.as_record().find("alt"); alt && alt->is_list()) {
      for (const Value& branch : alt->as_list()) candidates.push_back(string_at(branch, "next"));
    }
  }
  for (const std::string& id : candidates) {
    if (has_fun(id)) return id;
  }
  for (const auto& [id, node] : nodes) {
    if (string_at(node, "fun") == fun) return id;
  }
  return "";
}

void Bridge::track_runner(const std::string& line) {
  if (line.starts_with("sig ")) {
    node_ = node_after(line.substr(4));
    Value m = message("node");
    m.as_record().set("id", Value(node_));
    broadcast(m);
    const Value* declare = declare_of(workflow_);
    const std::string fun = line.substr(4);
    if (declare && !node_.empty() && (fun == "capture" || fun == "pose_recognize")) {
      const std::string camera = string_at(declare->as_record().at(node_), "name");
      asio::post(io_, [this, camera] {
        try {
          if (!pages_.empty()) capture(camera);
        } catch (const std::exception&) {
          // not a simulated camera, or gone: nothing to show
        }
      });
    }
  } else if (line == "Workflow finished." || line == "Workflow stopped!") {
    if (!run_started_) return;
    run_ended_ = true;
    node_.clear();
    Value m = message("run");
    m.as_record().set("state", Value(line == "Workflow finished." ? "finished" : "stopped"));
    broadcast(m);
    broadcast(status());
  }
}

// ---- messages ----

Value Bridge::hello() const {
  Value m = message("hello");
  Record& r = m.as_record();
  r.set("width", Value(options_.viewport.width));
  r.set("height", Value(options_.viewport.height));
  r.set("objects", objects_);
  r.set("workflow", workflow_);
  r.set("node", Value(node_));
  r.set("selected", Value(selected_));
  r.set("lines", Value(List(recent_lines_.begin(), recent_lines_.end())));
  r.set("status", status());
  r.set("ended", ended_ ? Value(*ended_) : Value());
  return m;
}

void Bridge::broadcast(const Value& m) {
  if (pages_.empty()) return;
  const std::string text = to_json(page_safe(m), JsonStyle::Reply);
  for (auto& [page, state] : pages_) page->send_text(text);
}

void Bridge::send_to(PageLink& page, const Value& m) { page.send_text(to_json(page_safe(m), JsonStyle::Reply)); }

}  // namespace vantorel::web
