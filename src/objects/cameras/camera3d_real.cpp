/*
 * Takes frames from a peer over a socket and draws them in the scene as a coloured point cloud.
 * signal_capture() reads a frame, clears the old cloud and queues the drawing, which turns pixels
 * into world points with intrinsics_ and the pos and rot then set. A matrix handed to a setter is
 * stored as given, and the optics or the pose are derived from it. Both ways of drawing end in
 * draw_world_points(), which adds to point_ids_ and cloud_points_; clear_point_cloud() resets the
 * two together.
 */
#include "objects/cameras/camera3d_real.h"

#include <malloc.h>

#include <cmath>
#include <stdexcept>

#include "engine/engine.h"
#include "geometry/rotations.h"
#include "geometry/value_convert.h"
#include "objects/cameras/calibration.h"
#include "objects/cameras/camera_record.h"
#include "objects/cameras/peer_exchange.h"
#include "scene/scene.h"
#include "value/literal_writer.h"

namespace vantorel {

using ops::Arguments;
using ops::operation;

namespace {

constexpr double default_fov = 0.3490658503988659;  // 20 degrees

const std::vector<Value>& items_of(const Value& v, const char* what) {
  if (v.is_list()) return v.as_list();
  if (v.is_tuple()) return v.as_tuple();
  throw std::invalid_argument(std::string(what) + " must be a list, not " + to_literal(v));
}

}  // namespace

Value Camera3DReal::with_defaults(Value record) {
  Record& r = record.as_record();
  if (!r.contains("focal")) r.set("focal", 0.01);
  if (!r.contains("fov")) r.set("fov", default_fov);
  if (!r.contains("pixels_w")) r.set("pixels_w", 1024);
  if (!r.contains("pixels_h")) r.set("pixels_h", 768);
  if (!r.contains("roi")) r.set("roi", Value::list(std::vector<Value>(9, Value(0.0))));
  if (!r.contains("sample_num")) r.set("sample_num", 100000);
  return record;
}

Camera3DReal::Camera3DReal(Scene& owner, Value record) : ActiveObject(owner, with_defaults(std::move(record))) {}

void Camera3DReal::finish_construction() {
  const Record& r = profile().as_record();
  cameras::check_socket_name(name());
  optics_ = cameras::read_optics(r);
  cameras::check_optics(optics_.focal, optics_.fov, number_of(optics_.pixels_w, "pixels_w"),
                        number_of(optics_.pixels_h, "pixels_h"));
  const Value& samples = r.at("sample_num");
  if (!samples.is_int() || samples.as_int() < 1 || samples.as_int() > max_sample_num)
    throw std::invalid_argument("camera sample_num must be an integer from 1 to " + std::to_string(max_sample_num) +
                                ", not " + to_literal(samples));
  sample_num_ = samples.as_int();
  // Both start out computed from the optics and the pose. Later only set_intrinsics() and
  // set_extrinsics() replace them, whereas the getters compute their matrices afresh on each call.
  intrinsics_ = get_intrinsics();
  extrinsics_ = get_extrinsics();
}

// The base destructor removes just the body; the cloud's debug items have to be removed here.
Camera3DReal::~Camera3DReal() { clear_point_cloud(); }

Value Camera3DReal::properties() const {
  Value p = ActiveObject::properties();
  cameras::set_camera_keys(p.as_record(), {optics_, sample_num_, get_intrinsics(), get_extrinsics()});
  return p;
}

void Camera3DReal::restore() {
  // The queue is emptied first, so that a drawing still waiting cannot bring a cloud back after
  // the clearing.
  ActiveObject::restore();
  clear_point_cloud();
}

std::filesystem::path Camera3DReal::source_path() const {
  return cameras::peer_socket_path(scene.tmp_dir, required_key(profile(), "name").as_string());
}

void Camera3DReal::signal_capture() {
  // The queued action needs the frame after this method has returned; sharing it lets the action
  // hold a pointer instead of a copy of the pixels.
  auto frame = std::make_shared<cameras::Frame>();
  try {
    *frame = cameras::read_frame(source_path(), [this](std::uint32_t w, std::uint32_t h) {
      scene.log().line("roi " + std::to_string(w) + " " + std::to_string(h), LogSink::Flush::Later);
    }, {.stop = scene.stop_signal()});
  } catch (const net::PeerError& e) {
    // Peer and frame errors become a "failed" result, while other exceptions reach the caller.
    // Nothing has been cleared yet, so the previous cloud stays visible.
    return capture_failed(e);
  } catch (const cameras::FrameError& e) {
    return capture_failed(e);
  }
  clear_point_cloud();
  actions.push_back({"draw_point_cloud_from_depth_pixels", [this, frame] {
                       draw_point_cloud_from_depth_pixels(frame->depth, frame->colour, frame->width, frame->height);
                     }});
  // Set at once, while the drawing waits for update(), so the result can be read before the points
  // appear.
  set_result(Value::tuple({Value(), extrinsics_}));
}

// The node gets "failed" and can take its alt; the log says why, since the peer is gone by now.
void Camera3DReal::capture_failed(const std::exception& error) {
  scene.log().line("capture failed: camera " + to_literal(Value(name())) + ": " + error.what());
  set_result(Value::tuple({Value("failed")}));
}

// Answers as a successful capture would, but without contacting the peer.
void Camera3DReal::signal_check() { set_result(Value::tuple({Value(), extrinsics_})); }

// The extrinsics are parsed here only to make a bad matrix throw early. set_intrinsics() validates
// its own argument before it stores anything, so a fault in either matrix leaves the whole
// calibration as it was.
void Camera3DReal::set_calibration(const Value& new_intrinsics, const Value& new_extrinsics) {
  cameras::matrix4_of(new_extrinsics, "extrinsics");  // both checked before either is taken
  set_intrinsics(new_intrinsics);
  set_extrinsics(new_extrinsics);
}

Value Camera3DReal::get_intrinsics() const {
  return cameras::intrinsics_value(optics_.fov, number_of(optics_.pixels_w, "pixels_w"), number_of(optics_.pixels_h, "pixels_h"));
}

void Camera3DReal::set_intrinsics(const Value& matrix) {
  const Eigen::Matrix3d K = cameras::matrix3_of(matrix, "intrinsics");
  // Takes the principal point as the image centre, so the size is twice its coordinates: (512,
  // 384) gives 1024 x 768.
  const double w = 2 * K(0, 2), h = 2 * K(1, 2);
  const double new_fov = 2 * std::atan((w / 2) / K(0, 0));
  cameras::check_optics(optics_.focal, new_fov, w, h);
  if (!K.allFinite()) throw std::invalid_argument("intrinsics must hold finite numbers, not " + to_literal(matrix));
  // The matrix itself is kept because the drawing of frames uses it; a fov and a size could not
  // hold two different focal lengths. The deep copy keeps later edits of the caller's list out of
  // it.
  intrinsics_ = matrix.deep_copy();
  optics_.pixels_w = Value(w);
  optics_.pixels_h = Value(h);
  optics_.fov = new_fov;
}

Value Camera3DReal::get_extrinsics() const {
  return cameras::extrinsics_value(vec3_of(get_pos(), "pos"), vec3_of(get_rot(), "rot"));
}

void Camera3DReal::set_extrinsics(const Value& matrix) {
  const geometry::Transform4 X_WC = cameras::matrix4_of(matrix, "extrinsics");
  extrinsics_ = matrix.deep_copy();
  const Value new_pos = list_of(geometry::translation_of(X_WC));
  const Value new_rot = list_of(geometry::euler_from_matrix(geometry::rotation_of(X_WC)));
  // Each call places the body: after the first it has the new position with the old rotation, and
  // the second completes the pose.
  set_pos(new_pos);
  set_rot(new_rot);
  scene.log().line(to_literal(new_pos) + " " + to_literal(new_rot), LogSink::Flush::Later);
}

// `colours` must be as long as `positions`, because both are cut at the same offsets.
void Camera3DReal::draw_world_points(const std::vector<Eigen::Vector3d>& positions,
                                     const std::vector<engine::Rgb>& colours) {
  // Room for the whole cloud is checked before the first batch, so a cloud over the limit is
  // refused without drawing a part of it.
  check_cloud_room(positions.size());
  cloud_points_ += positions.size();
  // Each batch becomes one debug item with one id, and the last may be shorter: batches of 100
  // would split 250 points into 0-99, 100-199 and 200-249.
  for (std::size_t b = 0; b < positions.size(); b += cameras::point_batch) {
    const std::size_t e = std::min(positions.size(), b + cameras::point_batch);
    point_ids_.push_back(scene.engine().add_debug_points(
        {positions.begin() + static_cast<std::ptrdiff_t>(b), positions.begin() + static_cast<std::ptrdiff_t>(e)},
        {colours.begin() + static_cast<std::ptrdiff_t>(b), colours.begin() + static_cast<std::ptrdiff_t>(e)}, 1, 0));
  }
}

void Camera3DReal::draw_point_cloud(const Value& vertexes, const Value& colors) {
  const Eigen::Matrix3d R_WC = geometry::matrix_from_euler(vec3_of(get_rot(), "rot"));
  const Eigen::Vector3d p_WC = vec3_of(get_pos(), "pos");
  const std::vector<Value>& vs = items_of(vertexes, "vertexes");
  const std::vector<Value>& cs = items_of(colors, "colors");
  // draw_world_points() checks again, but testing here refuses an oversized cloud before memory is
  // reserved and vertices are converted.
  check_cloud_room(vs.size());
  std::vector<Eigen::Vector3d> positions;
  std::vector<engine::Rgb> colours;
  positions.reserve(vs.size());
  colours.reserve(vs.size());
  for (std::size_t k = 0; k < vs.size(); ++k) {
    // From camera to world: rotate, then shift. With no rotation and pos (0, 0, 1), the vertex
    // (0.1, 0, 0.5) lands at (0.1, 0, 1.5).
    positions.push_back(R_WC * vec3_of(vs[k], "a vertex") + p_WC);
    // Vertices without a colour of their own turn black: five vertices with three colours leave
    // the last two at (0, 0, 0). Surplus colours are ignored.
    const Eigen::Vector3d c = k < cs.size() ? vec3_of(cs[k], "a colour") : Eigen::Vector3d::Zero();
    colours.push_back({static_cast<float>(c.x()), static_cast<float>(c.y()), static_cast<float>(c.z())});
  }
  draw_world_points(positions, colours);
}

void Camera3DReal::draw_point_cloud_from_depth_pixels(const std::string& depth_pixels, const std::string& rgb_pixels,
                                                      std::uint64_t width, std::uint64_t height) {
  // Calibration and pose are read when this runs, not when the frame arrived, so a change made
  // while the drawing was queued already applies to it.
  const cameras::CloudPoints cloud = cameras::frame_points(
      {depth_pixels, rgb_pixels, width, height}, sample_num_, cameras::matrix3_of(intrinsics_, "intrinsics"),
      geometry::matrix_from_euler(vec3_of(get_rot(), "rot")), vec3_of(get_pos(), "pos"));
  draw_world_points(cloud.positions, cloud.colours);
}

void Camera3DReal::check_cloud_room(std::size_t more) const {
  // Written as a subtraction so that a huge `more` cannot wrap a sum around and pass. The
  // difference does not drop below zero, since cloud_points_ grows only after this check.
  if (more > max_cloud_points - cloud_points_)
    throw std::invalid_argument(display_name() + " holds " + std::to_string(cloud_points_) + " points; " +
                                std::to_string(more) + " more would pass the limit of " +
                                std::to_string(max_cloud_points) + " (clear_point_cloud() first)");
}

void Camera3DReal::clear_point_cloud() {
  // Also spares the trim below when no cloud is drawn; signal_capture() comes through here for
  // every good frame.
  if (point_ids_.empty()) return;
  for (int item : point_ids_) scene.engine().remove_debug_item(item);
  // Swapping with an empty vector releases the storage, which clear() would keep as capacity.
  std::vector<int>().swap(point_ids_);
  cloud_points_ = 0;
  ::malloc_trim(0);  // a cloud is megabytes in many blocks: give them back to the system now
}

void Camera3DReal::check_name(const std::string& new_name) const { cameras::check_socket_name(new_name); }

const ops::OperationTable& Camera3DReal::operations() const {
  using Self = Camera3DReal;
  // Here "rtt" runs signal_capture() and returns an empty value: the frame goes into the scene and
  // the outcome into the object's result.
  static const ops::OperationTable table = ops::OperationTable::extending(
      base_operations(),
      {
          operation<Self>("rtt", {}, [](Self& s, const Arguments&) { return s.signal_capture(), Value(); }),
          operation<Self>("set_calibration", {{"intrinsics", {}}, {"extrinsics", {}}},
                          [](Self& s, const Arguments& a) { return s.set_calibration(a[0], a[1]), Value(); }),
          operation<Self>("get_intrinsics", {}, [](Self& s, const Arguments&) { return s.get_intrinsics(); }),
          operation<Self>("set_intrinsics", {{"intrinsics", {}}},
                          [](Self& s, const Arguments& a) { return s.set_intrinsics(a[0]), Value(); }),
          operation<Self>("get_extrinsics", {}, [](Self& s, const Arguments&) { return s.get_extrinsics(); }),
          operation<Self>("set_extrinsics", {{"extrinsics", {}}},
                          [](Self& s, const Arguments& a) { return s.set_extrinsics(a[0]), Value(); }),
          operation<Self>("draw_point_cloud", {{"vertexes", {}}, {"colors", {}}},
                          [](Self& s, const Arguments& a) { return s.draw_point_cloud(a[0], a[1]), Value(); }),
          operation<Self>("clear_point_cloud", {}, [](Self& s, const Arguments&) { return s.clear_point_cloud(), Value(); }),
          ops::any_arguments_operation<Self>("signal_capture",
                                             [](Self& s, const Arguments&) { return s.signal_capture(), Value(); }),
          ops::any_arguments_operation<Self>("signal_check",
                                             [](Self& s, const Arguments&) { return s.signal_check(), Value(); }),
      });
  return table;
}

}  // namespace vantorel
