#include "engine/render/renderer.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <tuple>

#include <Eigen/Geometry>

#include "engine/render/model_file.h"
#include "engine/render/point_splat.h"

namespace vantorel::render {
namespace {

// Lighting per vertex keeps the per-pixel work, which dominates on software rasterisers, to a texture
// fetch and a multiply; with directional lights only, flat faces come out exactly as if lit per pixel.
// A key light, a weaker fill light from the other side so that faces turned away from the key light
// still differ, and an ambient floor; faces are lit from whichever side the eye sees.
const char* kSceneVertex = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 uv;
layout(location = 3) in mat4 model;
layout(location = 7) in vec3 scale;
layout(location = 8) in vec4 colour;
uniform mat4 view_projection;
uniform vec3 light_direction;
uniform vec3 fill_direction;
uniform vec3 eye;
out vec2 texture_uv;
out vec4 lit_colour;
void main() {
  vec4 p = model * vec4(position * scale, 1.0);
  vec3 n = normalize(mat3(model) * (normal / scale));
  vec3 to_eye = normalize(eye - p.xyz);
  if (dot(n, to_eye) < 0.0) n = -n;
  float light = 0.35 + 0.5 * max(dot(n, light_direction), 0.0) + 0.25 * max(dot(n, fill_direction), 0.0);
  lit_colour = vec4(colour.rgb * light, colour.a);
  texture_uv = uv;
  gl_Position = view_projection * p;
}
)";

const char* kSceneFragment = R"(#version 330 core
in vec2 texture_uv;
in vec4 lit_colour;
uniform sampler2D diffuse_map;
uniform bool textured;
out vec4 fragment;
void main() {
  fragment = textured ? vec4(lit_colour.rgb * texture(diffuse_map, texture_uv).rgb, lit_colour.a) : lit_colour;
}
)";

const char* kLineVertex = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 colour;
uniform mat4 view_projection;
out vec3 line_colour;
void main() {
  line_colour = colour;
  gl_Position = view_projection * vec4(position, 1.0);
}
)";

const char* kLineFragment = R"(#version 330 core
in vec3 line_colour;
out vec4 fragment;
void main() { fragment = vec4(line_colour, 1.0); }
)";

// Towards the light, which stands far away at (-50, 30, 40).
const Eigen::Vector3f kLightDirection = Eigen::Vector3f(-50, 30, 40).normalized();
const Eigen::Vector3f kFillDirection = Eigen::Vector3f(1, -0.6f, 0.5f).normalized();
constexpr std::size_t kMaxFramebuffers = 3;
constexpr int kSlices = 24, kStacks = 12;

InstanceData make_instance(const Eigen::Isometry3d& world_T_shape, const Eigen::Vector3d& scale,
                           const std::array<float, 4>& rgba) {
  InstanceData d;
  const Eigen::Matrix4f m = world_T_shape.matrix().cast<float>();
  std::memcpy(d.model, m.data(), sizeof d.model);
  for (int i = 0; i < 3; ++i) d.scale[i] = float(scale[i]);
  std::copy(rgba.begin(), rgba.end(), d.rgba);
  return d;
}

Eigen::Isometry3d plane_frame(const Eigen::Vector3d& normal) {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  if (normal.norm() > 0)
    t.linear() = Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d::UnitZ(), normal.normalized()).toRotationMatrix();
  return t;
}

}  // namespace

Renderer::Renderer()
    : scene_program_("scene", kSceneVertex, kSceneFragment),
      line_program_("lines", kLineVertex, kLineFragment),
      instance_buffer_(gen_buffer()),
      line_buffer_(gen_buffer()),
      line_vao_(gen_vertex_array()),
      box_(make_box(), instance_buffer_.get()),
      sphere_(make_sphere(kSlices, kStacks), instance_buffer_.get()),
      cylinder_(make_cylinder(kSlices), instance_buffer_.get()),
      plane_(make_plane(100, 2), instance_buffer_.get()) {
  glBindVertexArray(line_vao_.get());
  glBindBuffer(GL_ARRAY_BUFFER, line_buffer_.get());
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), reinterpret_cast<void*>(3 * sizeof(float)));
  glBindVertexArray(0);
}

Renderer::~Renderer() {
  try {
    context_.make_current();  // so that the members' GL objects are deleted in this context
  } catch (const std::exception&) {
  }
}

Framebuffer& Renderer::framebuffer(int width, int height) {
  auto it = std::find_if(framebuffers_.begin(), framebuffers_.end(),
                         [&](const auto& f) { return f->width() == width && f->height() == height; });
  if (it == framebuffers_.end()) {
    framebuffers_.insert(framebuffers_.begin(), std::make_unique<Framebuffer>(width, height));
    if (framebuffers_.size() > kMaxFramebuffers) framebuffers_.pop_back();
  } else {
    std::rotate(framebuffers_.begin(), it, it + 1);
  }
  return *framebuffers_.front();
}

const GpuMesh& Renderer::capsule(float radius, float length) {
  auto& mesh = capsules_[{radius, length}];
  if (!mesh) mesh = std::make_unique<GpuMesh>(make_capsule(radius, length, kSlices, kStacks), instance_buffer_.get());
  return *mesh;
}

const std::vector<Renderer::ModelPartGpu>& Renderer::model(const std::string& path) {
  auto it = models_.find(path);
  if (it != models_.end()) return it->second;
  std::vector<ModelPartGpu> parts;
  try {
    for (const ModelPart& p : load_model(path))
      parts.push_back({std::make_unique<GpuMesh>(p.mesh, instance_buffer_.get()), p.rgba, p.has_colour, p.texture_path});
  } catch (const std::exception& e) {
    std::cerr << "renderer: not drawing a mesh: " << e.what() << '\n';
  }
  return models_.emplace(path, std::move(parts)).first->second;
}

GLuint Renderer::shape_texture(const engine::VisualShape& shape, const Frame& frame, const std::string& fallback_path) {
  if (shape.texture_id >= 0 && frame.textures != nullptr) {
    const auto it = frame.textures->find(shape.texture_id);
    if (it != frame.textures->end() && it->second) return textures_.by_id(shape.texture_id, it->second);
  }
  const std::string& path = shape.texture_path.empty() ? fallback_path : shape.texture_path;
  return path.empty() ? 0 : textures_.by_path(path);
}

void Renderer::add_shape(const engine::VisualShape& shape, const Eigen::Isometry3d& world_T_link, const Frame& frame,
                         bool still) {
  using engine::VisualGeometry;
  const Eigen::Isometry3d world_T_shape = world_T_link * shape.link_T_visual;
  const std::array<float, 4> neutral{kNeutral[0], kNeutral[1], kNeutral[2], kNeutral[3]};
  const std::array<float, 4> colour = shape.has_material ? shape.rgba : neutral;
  auto push = [&](const GpuMesh& mesh, const Eigen::Isometry3d& pose, const Eigen::Vector3d& scale,
                  const std::array<float, 4>& rgba, GLuint texture) {
    // Translucent shapes blend with what lies behind them, so they are drawn last, every time.
    const bool translucent = rgba[3] < 1.0f;
    items_.push_back({translucent, translucent || !still, &mesh, texture, make_instance(pose, scale, rgba)});
  };
  const double r = shape.radius;
  switch (shape.geometry) {
    case VisualGeometry::Box:
      return push(box_, world_T_shape, shape.box_size, colour, shape_texture(shape, frame, {}));
    case VisualGeometry::Sphere:
      return push(sphere_, world_T_shape, {r, r, r}, colour, shape_texture(shape, frame, {}));
    case VisualGeometry::Cylinder:
      return push(cylinder_, world_T_shape, {r, r, shape.length}, colour, shape_texture(shape, frame, {}));
    case VisualGeometry::Capsule:
      return push(capsule(float(r), float(shape.length)), world_T_shape, {1, 1, 1}, colour,
                  shape_texture(shape, frame, {}));
    case VisualGeometry::Plane:
      return push(plane_, world_T_shape * plane_frame(shape.plane_normal), {1, 1, 1}, colour,
                  shape_texture(shape, frame, {}));
    case VisualGeometry::Mesh:
      for (const ModelPartGpu& part : model(shape.mesh_path)) {
        const std::array<float, 4>& rgba = shape.has_material ? shape.rgba : part.has_colour ? part.rgba : neutral;
        push(*part.mesh, world_T_shape, shape.mesh_scale, rgba, shape_texture(shape, frame, part.texture_path));
      }
      return;
  }
}

void Renderer::collect(const Frame& frame) {
  items_.clear();
  still_members_.clear();
  std::vector<LayerMember> members;
  members.reserve(frame.instances.size());
  for (const engine::VisualInstance& instance : frame.instances) {
    members.push_back(describe(instance));
    // A texture id's image is part of the picture too.
    if (instance.shapes != nullptr && frame.textures != nullptr)
      for (const engine::VisualShape& shape : *instance.shapes)
        if (const auto it = frame.textures->find(shape.texture_id); it != frame.textures->end())
          members.back().shape_state = members.back().shape_state * 31 + std::hash<const void*>{}(it->second.get());
  }
  const std::vector<bool> still = stillness_.update(members);
  for (std::size_t i = 0; i < frame.instances.size(); ++i) {
    const engine::VisualInstance& instance = frame.instances[i];
    if (instance.shapes == nullptr) continue;
    if (still[i]) still_members_.push_back(members[i]);
    for (const engine::VisualShape& shape : *instance.shapes) add_shape(shape, instance.world_T_link, frame, still[i]);
  }
  // Still opaque shapes, then moving opaque ones, then translucent ones; within each, runs of the
  // same mesh and texture become one instanced draw.
  std::stable_sort(items_.begin(), items_.end(), [](const DrawItem& a, const DrawItem& b) {
    const auto key = [](const DrawItem& d) {
      return std::tuple(d.translucent, d.moving, reinterpret_cast<std::uintptr_t>(d.mesh), d.texture);
    };
    return key(a) < key(b);
  });
}

void Renderer::upload_instances() {
  instances_.resize(items_.size());
  for (std::size_t i = 0; i < items_.size(); ++i) instances_[i] = items_[i].instance;
  glBindBuffer(GL_ARRAY_BUFFER, instance_buffer_.get());
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(instances_.size() * sizeof(InstanceData)), instances_.data(),
               GL_STREAM_DRAW);
}

void Renderer::draw_shapes(std::size_t begin, std::size_t end, const Eigen::Matrix4f& view_projection,
                           const Eigen::Vector3f& eye) {
  if (begin == end) return;
  scene_program_.use();
  glUniformMatrix4fv(scene_program_.uniform("view_projection"), 1, GL_FALSE, view_projection.data());
  glUniform3fv(scene_program_.uniform("light_direction"), 1, kLightDirection.data());
  glUniform3fv(scene_program_.uniform("fill_direction"), 1, kFillDirection.data());
  glUniform3fv(scene_program_.uniform("eye"), 1, eye.data());
  glUniform1i(scene_program_.uniform("diffuse_map"), 0);
  const GLint textured = scene_program_.uniform("textured");
  glActiveTexture(GL_TEXTURE0);
  for (std::size_t run = begin; run < end;) {
    const DrawItem& first = items_[run];
    std::size_t run_end = run + 1;
    while (run_end < end && items_[run_end].mesh == first.mesh && items_[run_end].texture == first.texture &&
           items_[run_end].translucent == first.translucent)
      ++run_end;
    if (first.translucent) {
      glEnable(GL_BLEND);
      glDepthMask(GL_FALSE);
    }
    glUniform1i(textured, first.texture != 0);
    glBindTexture(GL_TEXTURE_2D, first.texture);
    first.mesh->draw(run, int(run_end - run));
    run = run_end;
  }
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);
}

// Items [0, end) are the still shapes: copied from this camera's layer when it shows exactly them,
// else drawn and kept as the layer.
void Renderer::draw_static_part(const Frame& frame, const Framebuffer& target, std::size_t end,
                                const Eigen::Matrix4f& view_projection, const Eigen::Vector3f& eye) {
  if (end == 0) return;
  if (const StaticLayer* layer = static_layers_.find(frame.width, frame.height, frame.view, frame.projection);
      layer != nullptr && layer->shows(still_members_)) {
    copy_framebuffer(*layer->target, target);
    return;
  }
  draw_shapes(0, end, view_projection, eye);
  StaticLayer& layer = static_layers_.get(frame.width, frame.height, frame.view, frame.projection);
  copy_framebuffer(target, *layer.target);
  layer.members = still_members_;
  target.bind();
}

void Renderer::draw_lines(const engine::DebugItems& debug, const Eigen::Matrix4f& view_projection) {
  if (debug.lines().empty()) return;
  // One draw per distinct width.
  std::map<float, std::vector<const engine::DebugLine*>> by_width;
  for (const auto& [id, line] : debug.lines()) by_width[line.width].push_back(&line);
  line_vertices_.clear();
  for (const auto& [width, lines] : by_width)
    for (const engine::DebugLine* l : lines)
      for (const Eigen::Vector3f& p : {l->from, l->to})
        line_vertices_.insert(line_vertices_.end(), {p.x(), p.y(), p.z(), l->colour[0], l->colour[1], l->colour[2]});
  glBindBuffer(GL_ARRAY_BUFFER, line_buffer_.get());
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(line_vertices_.size() * sizeof(float)), line_vertices_.data(),
               GL_STREAM_DRAW);
  line_program_.use();
  glUniformMatrix4fv(line_program_.uniform("view_projection"), 1, GL_FALSE, view_projection.data());
  glBindVertexArray(line_vao_.get());
  GLfloat range[2] = {1, 1};
  glGetFloatv(GL_ALIASED_LINE_WIDTH_RANGE, range);
  GLint first = 0;
  for (const auto& [width, lines] : by_width) {
    glLineWidth(std::clamp(width, range[0], range[1]));
    glDrawArrays(GL_LINES, first, GLsizei(2 * lines.size()));
    first += GLsizei(2 * lines.size());
  }
  glLineWidth(1);
}

void Renderer::read_back(int width, int height, RenderedImage& out) {
  const std::size_t pixels = std::size_t(width) * std::size_t(height);
  out.width = width;
  out.height = height;
  out.rgba.resize(4 * pixels);
  out.depth.resize(pixels);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.rgba.data());
  glReadPixels(0, 0, width, height, GL_DEPTH_COMPONENT, GL_FLOAT, out.depth.data());
}

void Renderer::render(const Frame& frame, RenderedImage& out) {
  context_.make_current();
  const Framebuffer& target = framebuffer(frame.width, frame.height);
  target.bind();
  // GL's rows run bottom-up; drawing upside down makes the read-back rows run top-down.
  Eigen::Matrix4f flip = Eigen::Matrix4f::Identity();
  flip(1, 1) = -1;
  const Eigen::Matrix4f view = engine::to_eigen(frame.view);
  const Eigen::Matrix4f view_projection = engine::to_eigen(frame.projection) * view;
  const Eigen::Matrix4f flipped = flip * view_projection;
  const Eigen::Vector3f eye = -view.topLeftCorner<3, 3>().transpose() * view.block<3, 1>(0, 3);

  glClearColor(kBackground[0], kBackground[1], kBackground[2], 1);
  glClearDepth(1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);

  collect(frame);
  upload_instances();
  const auto first_moving = std::find_if(items_.begin(), items_.end(), [](const DrawItem& d) { return d.moving; });
  const auto still_end = std::size_t(first_moving - items_.begin());
  draw_static_part(frame, target, still_end, flipped, eye);
  draw_shapes(still_end, items_.size(), flipped, eye);
  if (frame.debug != nullptr) draw_lines(*frame.debug, flipped);
  read_back(frame.width, frame.height, out);
  if (frame.debug != nullptr && !frame.debug->point_sets().empty())
    splat_points(frame.debug->point_sets(), view_projection, frame.width, frame.height, out.rgba.data(),
                 out.depth.data());
  if (const GLenum error = glGetError(); error != GL_NO_ERROR)
    throw std::runtime_error("rendering a " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                             " image failed with GL error " + std::to_string(error));
}

}  // namespace vantorel::render
