/*
 * Gets a pick point, either from a detection service over a Unix socket or from a given list, and
 * turns it into a robot target using the camera's pose. signal_detect() connects and queues a
 * receive step that queues itself again until the peer closes, the limits are passed or the
 * connection fails; the collected text is then parsed. signal_check() does its work at once and
 * queues nothing. Both leave their outcome in the result, with X_WC_, reply_ and connection_
 * carrying a detection from step to step.
 */
#include "plugins/vision/vision.h"

#include <cmath>
#include <stdexcept>

#include "geometry/rotations.h"
#include "value/literal_reader.h"
#include "value/literal_writer.h"
#include "value/utf8.h"

namespace vantorel::plugins {
namespace {

// The camera's pose: the one positional value, or the keyword of the same name.
Eigen::Matrix4d eye_to_hand_of(const ops::Arguments& args, const std::string& signal) {
  // Exactly one of the two forms must be given. Other keywords pass without complaint, because the
  // workflow runner adds entries of its own.
  const Value* keyword = args.keywords.as_record().find("eye_to_hand_transform");
  if (args.positional.size() > 1)
    throw std::invalid_argument(signal + " takes one positional value (eye_to_hand_transform), " +
                                std::to_string(args.positional.size()) + " given");
  if (!args.positional.empty() && keyword)
    throw std::invalid_argument(signal + " got eye_to_hand_transform both by position and by keyword");
  if (args.positional.empty() && !keyword)
    throw std::invalid_argument(signal + " misses its argument eye_to_hand_transform");
  return transform4_of(keyword ? *keyword : args.positional.front(), "eye_to_hand_transform");
}

// The pick point of a detection reply: "mat" of the first record of a list.
Eigen::Matrix4d pick_point_of(const Value& reply) {
  if (!reply.is_list() || reply.as_list().empty())
    throw std::invalid_argument("the reply is not a non-empty list of records: " + to_literal(reply));
  const Value& first = reply.as_list().front();
  if (!first.is_record()) throw std::invalid_argument("the first pick point is not a record: " + to_literal(first));
  const Value* mat = first.as_record().find("mat");
  if (!mat) throw std::invalid_argument("the first pick point has no \"mat\": " + to_literal(first));
  return transform4_of(*mat, "\"mat\"");
}

}  // namespace

// Checks shape and finiteness only; whether the matrix is a rigid pose is up to the caller.
Eigen::Matrix4d transform4_of(const Value& value, const std::string& what) {
  const auto fail = [&] {
    return std::invalid_argument(what + " must be four rows of four numbers, all finite, got " + to_literal(value));
  };
  if (!value.is_list() && !value.is_tuple()) throw fail();
  const std::vector<Value>& rows = value.items();
  if (rows.size() != 4) throw fail();
  Eigen::Matrix4d m;
  for (int r = 0; r < 4; ++r) {
    if (!rows[r].is_list() && !rows[r].is_tuple()) throw fail();
    const std::vector<Value>& row = rows[r].items();
    if (row.size() != 4) throw fail();
    for (int c = 0; c < 4; ++c) {
      if (!row[c].is_number() || !std::isfinite(row[c].as_number())) throw fail();
      m(r, c) = row[c].as_number();
    }
  }
  return m;
}

Value robot_target(const Eigen::Matrix4d& X_WC, const Eigen::Matrix4d& M) {
  const Eigen::Matrix4d P = X_WC * M;
  // Finite inputs can still overflow in the product, as 1e200 times 1e200 does.
  if (!P.allFinite()) throw std::invalid_argument("the pick point and the camera pose give no finite robot target");
  const Eigen::Vector3d euler = geometry::euler_from_matrix(P.topLeftCorner<3, 3>());
  return Value::list({P(0, 3), P(1, 3), P(2, 3), euler.x(), euler.y(), euler.z()});
}

Vision::Vision(std::string name, std::filesystem::path tmp_dir, LogSink& log, std::ostream& traces)
    : name_(std::move(name)), tmp_dir_(std::move(tmp_dir)), log_(log), traces_(traces) {}

void Vision::update(double) { actions_.run_first(); }

// Unlike idle(), this advances the work: it runs one step and answers false even if that step was
// the last, so the end shows on the next call.
bool Vision::poll() {
  if (idle()) return true;
  actions_.run_first();
  return false;
}

void Vision::cancel() {
  actions_.clear();
  connection_.reset();
  // Swapping with a temporary gives the buffer's memory back, which clear() need not do.
  std::string().swap(reply_);
}

void Vision::signal_detect(const ops::Arguments& args) {
  // Read before cancel(), so a call with bad arguments leaves a pending detection running.
  const Eigen::Matrix4d X_WC = eye_to_hand_of(args, "signal_detect");
  cancel();  // a detection still pending is dropped, its connection closed
  const std::filesystem::path path = socket_path();
  log_.line("detect sock path " + path.string());
  connection_ = net::UnixStream::connect(path, connect_patience);
  X_WC_ = X_WC;
  deadline_ = net::Clock::now() + detection_limit;
  set_result(Value::tuple({Value(), Value::list()}));
  actions_.push_back({"receive the detection reply", [this] { receive_step(); }});
}

// One receive into the reply kept by the plugin: the bytes are appended, never copied again.
void Vision::receive_step() {
  const auto give_up = [this](const std::string& why) {
    connection_.reset();
    std::string().swap(reply_);
    fail_detection(why);
  };
  char chunk[max_receive];
  std::optional<std::size_t> got;
  try {
    // A wait of 0 keeps the tick from blocking. An empty `got` means that nothing has come yet,
    // while 0 bytes means that the peer has closed, which is the only mark of a complete reply.
    got = connection_->receive_some(chunk, sizeof chunk, net::Millis(0));
  } catch (const net::PeerError& e) {
    return give_up(e.what());
  }
  if (got && *got == 0) {
    // Has to be asked before the connection is dropped on the next line. A reset means the text
    // may be cut short, so it is not parsed.
    const bool reset = connection_->was_reset();
    connection_.reset();
    std::string reply;
    reply.swap(reply_);
    if (reset) return fail_detection("the detection service reset the connection");
    return finish_detection(reply);
  }
  if (got) reply_.append(chunk, *got);
  if (reply_.size() > max_reply_bytes)
    return give_up("the detection reply is longer than " + std::to_string(max_reply_bytes) + " bytes");
  // Tested after the end of the stream, so a reply whose end is seen late still counts.
  if (net::Clock::now() > deadline_)
    return give_up("the detection reply did not end within " + std::to_string(detection_limit.count()) + " ms (" +
                   std::to_string(reply_.size()) + " bytes came)");
  actions_.push_back({"receive the detection reply", [this] { receive_step(); }});
}

// A reply of the form [{"mat": M}, ...] gives an empty error and the six numbers of
// robot_target(); records after the first are ignored. Text that is not UTF-8, does not parse or
// has the wrong shape ends in fail_detection() instead of throwing out of the step.
void Vision::finish_detection(const std::string& reply) {
  if (!utf8::is_valid(reply)) return fail_detection("the detection reply is not UTF-8 text");
  Value parsed;
  try {
    parsed = parse_literal(reply);
  } catch (const ParseError& e) {
    return fail_detection(std::string("the detection reply does not parse as a literal value: ") + e.what());
  }
  log_.line("pick points " + to_literal(parsed));
  try {
    set_result(Value::tuple({Value(), robot_target(X_WC_, pick_point_of(parsed))}));
  } catch (const std::invalid_argument& e) {
    fail_detection(e.what());
  }
}

// The result says only "failed"; the reason goes to the trace stream. A reason of 700 bytes is
// shown as its first 600, followed by the full length.
void Vision::fail_detection(const std::string& why) {
  constexpr std::size_t shown = 600;  // a reply quoted in the reason may be long
  set_result(Value::tuple({Value("failed")}));
  traces_ << "vantorel: detection of " << name_ << " failed\n  error: " << why.substr(0, shown)
          << (why.size() > shown ? "... (" + std::to_string(why.size()) + " bytes)" : "") << "\n" << std::flush;
}

void Vision::signal_check(const ops::Arguments& args) {
  const Eigen::Matrix4d X_WC = eye_to_hand_of(args, "signal_check");
  // Replaces the previous outcome first, so a throw further down cannot leave an old target to be
  // read as the new one.
  set_result(Value::tuple({Value(), Value::tuple({})}));
  const Value* pick_points = args.keywords.as_record().find("pick_points");
  if (!pick_points) throw std::invalid_argument("signal_check misses its argument pick_points");
  if (pick_points->is_none() || (pick_points->is_list() && pick_points->as_list().empty())) {
    set_result(Value::tuple({Value("failed")}));
    return;
  }
  if (!pick_points->is_list())
    throw std::invalid_argument("pick_points must be a list of pick points, got " + to_literal(*pick_points));
  // A reference to the argument's own list, so the erase below shortens that list: [A, B] yields A
  // and leaves [B], and a caller passing the same list again gets B. The first entry is converted
  // before the erase, so a malformed one throws with the list unchanged.
  List& points = pick_points->as_list();
  const Eigen::Matrix4d M = transform4_of(points.front(), "the first of pick_points");
  points.erase(points.begin());
  set_result(Value::tuple({Value(), robot_target(X_WC, M)}));
}

const ops::OperationTable& Vision::operations() const {
  using Self = Vision;
  // The operation named idle is bound to poll(), so asking through the table also moves a
  // detection forward.
  static const ops::OperationTable table{
      ops::operation<Self>("idle", {}, [](Self& s, const ops::Arguments&) { return Value(s.poll()); }),
      ops::any_arguments_operation<Self>("signal_detect",
                                         [](Self& s, const ops::Arguments& a) { return s.signal_detect(a), Value(); }),
      ops::any_arguments_operation<Self>("signal_check",
                                         [](Self& s, const ops::Arguments& a) { return s.signal_check(a), Value(); }),
  };
  return table;
}

}  // namespace vantorel::plugins
