/*
 * Renders a simulated camera's colour and depth, draws its field of view and region of interest,
 * and searches for loose bodies with rays. finish_construction() fills optics_ from the record and
 * checks it; rendering, drawing and the ray grid all work from it. Both signal methods render
 * through rtt() and push the capture to the peer socket. signal_capture() sets its result at once,
 * while signal_pose_recognize() queues its rays and sets its result in the last queued action, so
 * update() must keep running until then.
 */
#include "objects/cameras/camera3d.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <set>
#include <stdexcept>

#include "engine/engine.h"
#include "geometry/rotations.h"
#include "geometry/value_convert.h"
#include "objects/cameras/calibration.h"
#include "objects/cameras/camera_record.h"
#include "objects/cameras/overlay_lines.h"
#include "objects/cameras/peer_exchange.h"
#include "scene/scene.h"
#include "value/literal_writer.h"

namespace vantorel {

using ops::Arguments;
using ops::operation;

namespace {

constexpr double default_fov = 0.3560471674068432;  // 20.4 degrees
constexpr std::int64_t max_sample_rate = 1000;

double degrees(double radians) { return radians * 180 / std::numbers::pi; }

// Takes an int or a float without a fraction: 640 and 640.0 both give 640, while 640.5 throws. The
// range is tested before the cast, because casting a float that does not fit an int is undefined;
// NaN fails the comparisons and throws too.
int whole_pixels(const Value& v, const char* key) {
  const double most = cameras::max_image_side;
  if (v.is_int() && v.as_int() > 0 && double(v.as_int()) <= most) return static_cast<int>(v.as_int());
  if (v.is_float() && v.as_number() > 0 && v.as_number() <= most && std::floor(v.as_number()) == v.as_number())
    return static_cast<int>(v.as_number());
  throw std::invalid_argument(std::string("camera ") + key + " must be a whole number of pixels from 1 to " +
                              std::to_string(static_cast<int>(most)) + ", not " + to_literal(v));
}

std::vector<Value> nine_zeros() { return std::vector<Value>(9, Value(0.0)); }

}  // namespace

// Runs before the base constructor takes the record, so finish_construction() finds each of these
// keys even when the caller left it out.
Value Camera3D::with_defaults(Value record) {
  Record& r = record.as_record();
  if (!r.contains("focal")) r.set("focal", 0.01);
  if (!r.contains("fov")) r.set("fov", default_fov);
  if (!r.contains("pixels_w")) r.set("pixels_w", 1024);
  if (!r.contains("pixels_h")) r.set("pixels_h", 768);
  if (!r.contains("sample_rate")) r.set("sample_rate", 20);
  if (!r.contains("roi")) r.set("roi", Value::list(nine_zeros()));
  return record;
}

Camera3D::Camera3D(Scene& owner, Value record) : ActiveObject(owner, with_defaults(std::move(record))) {}

void Camera3D::finish_construction() {
  const Record& r = profile().as_record();
  cameras::check_socket_name(name());
  optics_ = cameras::read_optics(r);
  // width() and height() also test the pixel counts, so a bad one throws here and not at the first
  // render.
  cameras::check_optics(optics_.focal, optics_.fov, width(), height());
  // Called for its check alone: a malformed roi fails construction instead of a later draw_roi().
  roi_numbers();
  // At the bound of 1000 a search queues 1,000,000 rays. Values below 2 are accepted and cast no
  // rays.
  const Value& rate = r.at("sample_rate");
  // The grid queues sample_rate squared Actions; beyond this bound the queue alone would exhaust memory.
  if (!rate.is_int() || rate.as_int() > max_sample_rate)
    throw std::invalid_argument("camera sample_rate must be an integer up to " + std::to_string(max_sample_rate) +
                                ", not " + to_literal(rate));
  sample_rate_ = rate.as_int();
  // Fixed from here on; set_focal() derives each new field of view from it. A focal length of 0.01
  // with the default fov gives 2 * 0.01 * tan(10.2 degrees), about 0.0036.
  sensor_h_ = 2 * optics_.focal * std::tan(optics_.fov / 2);
}

Camera3D::~Camera3D() {
  remove_lines(fov_pids_);
  remove_lines(roi_pids_);
}

Value Camera3D::properties() const {
  Value p = ActiveObject::properties();
  cameras::set_camera_keys(p.as_record(), {optics_, sample_rate_, get_intrinsics(), get_extrinsics()});
  return p;
}

int Camera3D::width() const { return whole_pixels(optics_.pixels_w, "pixels_w"); }
int Camera3D::height() const { return whole_pixels(optics_.pixels_h, "pixels_h"); }

std::array<double, 9> Camera3D::roi_numbers() const {
  const bool ok = optics_.roi.is_list() && optics_.roi.as_list().size() == 9;
  std::array<double, 9> n{};
  // A wrong shape skips the loop through `ok`, a bad element breaks out of it, and only a ninth
  // good number reaches the return, so every failure ends in the one throw below.
  for (std::size_t k = 0; ok && k < 9; ++k) {
    const Value& x = optics_.roi.as_list()[k];
    if (!x.is_number() || !std::isfinite(x.as_number())) break;
    n[k] = x.as_number();
    if (k == 8) return n;
  }
  throw std::invalid_argument("camera roi must be a list of 9 numbers (x, y, z, rx, ry, rz, w, h, d), all finite, not " +
                              to_literal(optics_.roi));
}

engine::BasePose Camera3D::view_pose() const {
  const engine::Engine& engine = scene.engine();
  const int joints = engine.get_num_joints(id());
  if (joints > 0) {
    const engine::LinkState link = engine.get_link_state(id(), joints - 1);
    return {link.link_world_position, link.link_world_orientation};
  }
  return engine.get_base_position_and_orientation(id());
}

std::filesystem::path Camera3D::sink_path() const {
  return cameras::peer_socket_path(scene.tmp_dir, required_key(profile(), "name").as_string());
}

cameras::CaptureBuffers Camera3D::rtt() {
  const engine::BasePose pose = view_pose();
  const Eigen::Vector3d euler = geometry::euler_from_quat(pose.orientation);
  // The engine helpers take degrees, while the pose and fov are in radians. rx = 0 becomes a pitch
  // of -90, looking down along -z, the side on which signal_pose_recognize() puts its sensor
  // plane.
  const auto view = engine::Engine::compute_view_matrix_from_yaw_pitch_roll(
      pose.position, optics_.focal, degrees(euler.z()), degrees(euler.x()) - 90, degrees(euler.y()), 2);
  // The focal length doubles as the near plane, and linearise_depth() below must get the same
  // value, since depth can only be turned back into distances with the planes it was projected
  // with. The cast keeps the aspect of 1024 x 768 at 1.33; integer division would give 1.
  const auto projection = engine::Engine::compute_projection_matrix_fov(
      degrees(optics_.fov), static_cast<double>(width()) / height(), optics_.focal, cameras::far_plane);
  // Remembered first, because draw_roi(false) empties roi_pids_.
  const bool roi_shown = !roi_pids_.empty();
  if (roi_shown) draw_roi(false);
  engine::CameraFrame frame;
  try {
    frame = scene.engine().get_camera_frame(width(), height(), view, projection);
  } catch (...) {
    // Restores the lines on failure too, so that a throwing render does not leave the region
    // hidden.
    if (roi_shown) draw_roi(true);
    throw;
  }
  if (roi_shown) draw_roi(true);
  std::shared_ptr<std::string> depth = depth_bytes_.take(frame.depth.size() * sizeof(float));
  cameras::linearise_depth(frame.depth, depth->data(), optics_.focal);
  return {std::move(frame.rgba), std::move(depth)};
}

Value Camera3D::get_intrinsics() const { return cameras::intrinsics_value(optics_.fov, width(), height()); }

Value Camera3D::get_extrinsics() const {
  // Built from the pos and rot that were set, not from view_pose(), so movement by physics or of a
  // jointed model's last link does not show here.
  return cameras::extrinsics_value(vec3_of(get_pos(), "pos"), vec3_of(get_rot(), "rot"));
}

// Emptying the list matters as much as removing the items: rtt() takes a non-empty roi_pids_ to
// mean that the region is shown.
void Camera3D::remove_lines(std::vector<int>& ids) {
  for (int item : ids) scene.engine().remove_debug_item(item);
  ids.clear();
}

void Camera3D::draw_fov(bool show) {
  // Old lines go first, so a repeated call replaces them instead of adding a second set. The new
  // ones use the pos and rot of this moment.
  remove_lines(fov_pids_);
  if (!show) return;
  const auto segments = cameras::fov_segments(vec3_of(get_pos(), "pos"), geometry::matrix_from_euler(vec3_of(get_rot(), "rot")),
                                              sensor_h_, static_cast<double>(width()) / height(), optics_.focal);
  for (const cameras::Segment& s : segments) fov_pids_.push_back(scene.engine().add_debug_line(s.from, s.to, {1, 0, 0}, 1, 0));
}

void Camera3D::draw_roi(bool show) {
  remove_lines(roi_pids_);
  if (!show) return;
  const auto segments =
      cameras::roi_segments(vec3_of(get_pos(), "pos"), geometry::matrix_from_euler(vec3_of(get_rot(), "rot")), roi_numbers());
  for (const cameras::Segment& s : segments) roi_pids_.push_back(scene.engine().add_debug_line(s.from, s.to, {1, 1, 0}, 1, 0));
}

void Camera3D::set_focal(double new_focal) {
  // The sensor height stays, so a longer focal length narrows the view: with a height of 0.0036,
  // going from 0.01 to 0.02 takes the fov from 20.4 to about 10.3 degrees.
  const double new_fov = 2 * std::atan((sensor_h_ / 2) / new_focal);
  // Checked before either field changes, so a rejected focal length leaves the old pair in place.
  cameras::check_optics(new_focal, new_fov, width(), height());
  optics_.focal = new_focal;
  optics_.fov = new_fov;
}

// The caller must pass nine values, which the operation's nine parameters provide; only the values
// themselves are checked here. Lines already drawn keep the old region until the next
// draw_roi(true).
void Camera3D::set_roi(std::vector<Value> values) {
  for (const Value& v : values)
    if (!v.is_number() || !std::isfinite(v.as_number()))
      throw std::invalid_argument("set_roi takes nine numbers, all finite; got " + to_literal(v));
  optics_.roi = Value::list(std::move(values));
}

void Camera3D::signal_capture() {
  const cameras::CaptureBuffers capture = rtt();
  // Set before the push, so the result stands even if the push throws. The buffers are not moved
  // into it, because the push still reads them.
  set_result(Value::tuple({Value(), Value::bytes(capture.colour), Value::bytes(capture.depth)}));
  cameras::push_capture(sink_path(), *capture.colour, *capture.depth, {.stop = scene.stop_signal()});
}

void Camera3D::signal_pose_recognize() {
  const cameras::CaptureBuffers capture = rtt();
  cameras::push_capture(sink_path(), *capture.colour, *capture.depth, {.stop = scene.stop_signal()});

  const engine::BasePose pose = view_pose();
  const Eigen::Vector3d o = pose.position;
  const double L = 2 * optics_.focal * std::tan(optics_.fov / 2);
  const std::int64_t n = sample_rate_;
  // Shared by the queued actions, which run after this method has returned. As a set it reports a
  // body struck by many rays once, and lists bodies by ascending id.
  auto found = std::make_shared<std::set<int>>();
  // With n below 2 no ray is queued, which also keeps n - 1 from being a zero divisor; the output
  // action then reports "failed".
  for (std::int64_t j = n - 1; n >= 2 && j >= 0; --j) {
    for (std::int64_t i = 0; i < n; ++i) {
      const double u = static_cast<double>(i) / static_cast<double>(n - 1);
      const double v = static_cast<double>(j) / static_cast<double>(n - 1);
      // u and v run from 0 to 1 with both ends included: n = 3 puts points at -L/2, 0 and L/2 on
      // each axis of a square lying one focal length along local -z.
      const Eigen::Vector3d s(-L / 2 + u * L, -L / 2 + v * L, -optics_.focal);
      const Eigen::Vector3d t = o + pose.orientation * s;
      // Goes on from the sensor point for 1000 units along the line from `o` through it.
      const Eigen::Vector3d end = t + 1000 * (t - o) / (t - o).norm();
      // The ray's ends are captured by value, so the whole grid keeps the pose of the signal even
      // if the camera moves while the rays run. `this` stays valid because the queue belongs to
      // the object.
      actions.push_back({"pose_recognize ray", [this, found, o, end] {
                           const engine::RayHit hit = scene.engine().ray_test(o, end);
                           if (hit.body_id < 0 || hit.body_id == scene.plane()) return;
                           // A body in the registry belongs to a scene object; only unregistered
                           // ones count as loose.
                           if (scene.registry().find_by_id(hit.body_id)) return;
                           found->insert(hit.body_id);
                         }});
    }
  }
  // Queued last so that it sees the hits of each ray: a sample_rate of 20 puts 400 rays ahead of
  // it.
  actions.push_back({"pose_recognize output", [this, found] {
                       std::vector<Value> entries;
                       for (int body : *found) {
                         if (!scene.engine().has_body(body)) continue;  // removed while the rays ran
                         const engine::BasePose p = scene.engine().get_base_position_and_orientation(body);
                         const Eigen::Vector3d e = geometry::euler_from_quat(p.orientation);
                         entries.push_back(Value::tuple({Value::tuple({p.position.x(), p.position.y(), p.position.z()}),
                                                         Value::tuple({e.x(), e.y(), e.z()}), Value()}));
                       }
                       // The first item tells the outcome: None followed by the list of poses, or
                       // "failed" alone when nothing was found.
                       set_result(entries.empty() ? Value::tuple({Value("failed")})
                                                  : Value::tuple({Value(), Value::list(std::move(entries))}));
                     }});
}

void Camera3D::check_name(const std::string& new_name) const { cameras::check_socket_name(new_name); }

const ops::OperationTable& Camera3D::operations() const {
  using Self = Camera3D;
  static const ops::OperationTable table = ops::OperationTable::extending(
      base_operations(),
      {
          operation<Self>("rtt", {},
                          [](Self& s, const Arguments&) {
                            cameras::CaptureBuffers c = s.rtt();
                            return Value::tuple({Value::bytes(std::move(c.colour)), Value::bytes(std::move(c.depth))});
                          }),
          operation<Self>("get_intrinsics", {}, [](Self& s, const Arguments&) { return s.get_intrinsics(); }),
          operation<Self>("get_extrinsics", {}, [](Self& s, const Arguments&) { return s.get_extrinsics(); }),
          operation<Self>("draw_fov", {{"show", Value(true), ops::Param::Bool}},
                          [](Self& s, const Arguments& a) { return s.draw_fov(a[0].as_bool()), Value(); }),
          operation<Self>("draw_roi", {{"show", Value(true), ops::Param::Bool}},
                          [](Self& s, const Arguments& a) { return s.draw_roi(a[0].as_bool()), Value(); }),
          operation<Self>("set_focal", {{"focal", {}, ops::Param::Number}},
                          [](Self& s, const Arguments& a) { return s.set_focal(a.number(0)), Value(); }),
          operation<Self>("get_roi", {}, [](Self& s, const Arguments&) { return s.get_roi(); }),
          operation<Self>("set_roi", {{"x", {}}, {"y", {}}, {"z", {}}, {"rx", {}}, {"ry", {}}, {"rz", {}},
                                      {"w", {}}, {"h", {}}, {"d", {}}},
                          [](Self& s, const Arguments& a) { return s.set_roi(a.bound), Value(); }),
          ops::any_arguments_operation<Self>("signal_capture",
                                             [](Self& s, const Arguments&) { return s.signal_capture(), Value(); }),
          ops::any_arguments_operation<Self>(
              "signal_pose_recognize", [](Self& s, const Arguments&) { return s.signal_pose_recognize(), Value(); }),
      });
  return table;
}

}  // namespace vantorel
