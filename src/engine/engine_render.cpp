// The engine's debug items, visualizer camera, textures and camera images.
#include <stdexcept>
#include <string>

#include "engine/engine.h"
#include "engine/render_state.h"

namespace vantorel::engine {

// Creates the render state on first use, so an engine that never draws does not pay for it. The
// sizes in options_ are read at that moment only.
RenderState& Engine::render_state() const {
  if (!render_) render_ = std::make_unique<RenderState>(options_.width, options_.height);
  return *render_;
}

void Engine::after_step_render(double dt) {
  // Reads render_ directly rather than through render_state(), because without a state there are
  // no debug items to age and stepping should not create one.
  if (render_) render_->debug.advance(dt);
}

void Engine::after_reset_render() {
  // Only the debug items are cleared here; the camera and the loaded textures are kept.
  if (render_) render_->debug.clear();
}

// Returns the id that remove_debug_item takes. Coordinates are narrowed to float for drawing, so
// very large ones lose precision.
int Engine::add_debug_line(const Vec3& from, const Vec3& to, const Rgb& colour, double line_width, double lifetime) {
  return render_state().debug.add_line(from.cast<float>(), to.cast<float>(), colour, float(line_width), lifetime);
}

int Engine::add_debug_points(const std::vector<Vec3>& positions, const std::vector<Rgb>& colours, double point_size,
                             double lifetime) {
  std::vector<Eigen::Vector3f> points;
  points.reserve(positions.size());
  // The points are converted one by one, in order, so that each keeps its place relative to the
  // colours, which are passed on as given.
  for (const Vec3& p : positions) points.push_back(p.cast<float>());
  return render_state().debug.add_points(std::move(points), colours, float(point_size), lifetime);
}

void Engine::remove_debug_item(int item_id) { render_state().debug.remove(item_id); }

void Engine::remove_all_debug_items() { render_state().debug.clear(); }

VisualizerCameraInfo Engine::get_debug_visualizer_camera() const { return render_state().camera.info(); }

void Engine::reset_debug_visualizer_camera(double distance, double yaw, double pitch, const Vec3& target) {
  render_state().camera.reset(float(distance), float(yaw), float(pitch), target.cast<float>());
}

// Depends on its arguments alone: the visualizer's camera is neither read nor changed, and no
// render state is created.
Mat4f Engine::compute_view_matrix_from_yaw_pitch_roll(const Vec3& target, double distance, double yaw, double pitch,
                                                      double roll, int up_axis) {
  return view_matrix_from_yaw_pitch_roll(target.cast<float>(), float(distance), float(yaw), float(pitch), float(roll),
                                         up_axis);
}

Mat4f Engine::compute_projection_matrix_fov(double fov, double aspect, double near_plane, double far_plane) {
  return projection_matrix_fov(float(fov), float(aspect), float(near_plane), float(far_plane));
}

namespace {

// Has to run before the buffer size is computed, because a negative width cast to std::size_t
// would become a huge number.
void check_size(int width, int height) {
  if (width <= 0 || height <= 0)
    throw std::invalid_argument("camera image size must be positive, got " + std::to_string(width) + "x" +
                                std::to_string(height));
}

// Gathers the inputs of one image, with the visualizer's camera as the default view. The frame
// points into the state for debug items and textures, so it must not outlive it.
render::Frame frame_of(RenderState& state, int width, int height, const std::vector<VisualInstance>& instances) {
  // The renderer is created with the first image, so debug items and textures can be used before
  // without one.
  if (!state.renderer) state.renderer = std::make_unique<render::Renderer>();
  render::Frame frame;
  frame.width = width;
  frame.height = height;
  frame.view = state.camera.view_matrix();
  frame.projection = state.camera.projection_matrix();
  frame.instances = instances;
  frame.debug = &state.debug;
  frame.textures = &state.textures;
  return frame;
}

}  // namespace

CameraImage Engine::get_camera_image(int width, int height, const std::optional<Mat4f>& view,
                                     const std::optional<Mat4f>& projection) {
  check_size(width, height);
  RenderState& state = render_state();
  const std::vector<VisualInstance> instances = visual_instances();
  render::Frame frame = frame_of(state, width, height, instances);
  // The given matrices are used only as a pair. If one is missing, the other is ignored and the
  // visualizer's camera is used for both.
  if (view.has_value() && projection.has_value()) {
    frame.view = *view;
    frame.projection = *projection;
  }
  CameraImage image;
  state.renderer->render(frame, image);
  return image;
}

// Renders colour only, from the visualizer's camera, into a shared buffer of four bytes per pixel:
// 640 x 480 needs 1,228,800 bytes.
std::shared_ptr<const std::string> Engine::get_camera_colour(int width, int height, bool debug_items) {
  check_size(width, height);
  RenderState& state = render_state();
  // A buffer still held elsewhere stays as it is.
  std::shared_ptr<std::string> colour = state.colour.take(4 * std::size_t(width) * std::size_t(height));
  const std::vector<VisualInstance> instances = visual_instances();
  render::Frame frame = frame_of(state, width, height, instances);
  // A null pointer leaves the debug items out of this image without removing them from the state.
  if (!debug_items) frame.debug = nullptr;
  state.renderer->render_colour(frame, reinterpret_cast<std::uint8_t*>(colour->data()));
  return colour;
}

// Like get_camera_colour, but with the caller's matrices and with depth as well. Debug items are
// included, as frame_of sets them.
CameraFrame Engine::get_camera_frame(int width, int height, const Mat4f& view, const Mat4f& projection) {
  check_size(width, height);
  RenderState& state = render_state();
  std::shared_ptr<std::string> colour = state.colour.take(4 * std::size_t(width) * std::size_t(height));
  const std::vector<VisualInstance> instances = visual_instances();
  render::Frame frame = frame_of(state, width, height, instances);
  frame.view = view;
  frame.projection = projection;
  const std::span<const float> depth =
      state.renderer->render_with_depth(frame, reinterpret_cast<std::uint8_t*>(colour->data()));
  // The colour buffer is shared with the caller, but the depth is a span that owns nothing, so a
  // caller who wants to keep it should copy it before rendering again.
  return {std::move(colour), depth};
}

int Engine::load_texture(const std::string& path) {
  RenderState& state = render_state();
  // Loaded before an id is taken, so an image that fails to load with an exception uses up no id
  // and leaves no entry behind.
  auto image = std::make_shared<const render::Image>(render::load_image(path));
  const int id = state.next_texture_id++;
  state.textures.emplace(id, std::move(image));
  return id;
}

}  // namespace vantorel::engine
