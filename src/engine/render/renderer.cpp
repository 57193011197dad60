/*
 * Draws a frame of shapes and debug items offscreen and reads it back. Instances become draw
 * items, sorted so that runs of the same mesh and texture share one call. Opaque shapes of
 * instances at rest are kept per camera as a colour and depth layer, which later frames copy and
 * repair instead of redrawing. Moving and translucent shapes come next, then lines, and points are
 * added to the pixels after read-back. Within draw() the order is fixed: collect sorts the items,
 * upload_instances copies them in that order, and the ranges index both.
 */
#include "engine/render/renderer.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <optional>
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

// Shapes with and without a texture have programs of their own: a software rasteriser runs both
// sides of a branch on a uniform, so one program would fetch a texel for every pixel of every shape.
const char* kFlatFragment = R"(#version 330 core
in vec4 lit_colour;
out vec4 fragment;
void main() { fragment = lit_colour; }
)";

// The texture's alpha is ignored, so translucency depends on the instance colour alone, which is
// also what add_shape sorts by.
const char* kTexturedFragment = R"(#version 330 core
in vec2 texture_uv;
in vec4 lit_colour;
uniform sampler2D diffuse_map;
out vec4 fragment;
void main() { fragment = vec4(lit_colour.rgb * texture(diffuse_map, texture_uv).rgb, lit_colour.a); }
)";

// Line ends are already in world space and keep their colour unlit.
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
// Enough for callers that alternate between a few image sizes without reallocating targets on
// every frame.
constexpr std::size_t kMaxFramebuffers = 3;
// A sphere at this setting has 25 x 13 = 325 vertices and 24 x 12 x 2 = 576 triangles.
constexpr int kSlices = 24, kStacks = 12;

// Scale stays out of the matrix, so that the shader can divide normals by it and then rotate them.
InstanceData make_instance(const Eigen::Isometry3d& X_WS, const Eigen::Vector3d& scale,
                           const std::array<float, 4>& rgba) {
  InstanceData d;
  // Eigen stores matrices by column unless told otherwise, which is the order the shader's mat4
  // expects, so the bytes can be copied as they are.
  const Eigen::Matrix4f m = X_WS.matrix().cast<float>();
  std::memcpy(d.model, m.data(), sizeof d.model);
  for (int i = 0; i < 3; ++i) d.scale[i] = float(scale[i]);
  std::copy(rgba.begin(), rgba.end(), d.rgba);
  return d;
}

// Turns +z, the way the plane mesh faces, onto the normal. A zero normal has no direction and
// leaves the plane facing +z.
Eigen::Isometry3d plane_frame(const Eigen::Vector3d& normal) {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  if (normal.norm() > 0)
    t.linear() = Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d::UnitZ(), normal.normalized()).toRotationMatrix();
  return t;
}

// The box about a shape's picture in the world.
Eigen::AlignedBox3f world_box(const GpuMesh& mesh, const InstanceData& d) {
  Eigen::AlignedBox3f box;
  // The corners of an empty box are meaningless extremes, so a mesh without vertices gives an
  // empty world box.
  if (mesh.bounds().isEmpty()) return box;
  const Eigen::Map<const Eigen::Matrix4f> model(d.model);
  const Eigen::Vector3f scale(d.scale[0], d.scale[1], d.scale[2]);
  for (int c = 0; c < 8; ++c) {
    // Scales first and transforms second, as the vertex shader does. Extending by all eight
    // corners keeps the box right under rotation and negative scale.
    const Eigen::Vector3f local = mesh.bounds().corner(Eigen::AlignedBox3f::CornerType(c)).cwiseProduct(scale);
    box.extend((model * local.homogeneous()).head<3>());
  }
  return box;
}

// The pixels a world box covers, with a margin; all of them when the box reaches behind the eye.
PixelRect pixels_of(const Eigen::AlignedBox3f& box, const Eigen::Matrix4f& view_projection, int width, int height) {
  const PixelRect all{0, 0, width, height};
  Eigen::AlignedBox2f ndc;
  for (int c = 0; c < 8; ++c) {
    const Eigen::Vector4f p = view_projection * box.corner(Eigen::AlignedBox3f::CornerType(c)).homogeneous();
    // Dividing by a w near zero or below would mirror the corner or throw it far off, making the
    // rectangle too small.
    if (!(p.w() > 1e-6f)) return all;
    ndc.extend(p.head<2>() / p.w());
  }
  constexpr int kMargin = 2;
  const auto to_pixels = [](float v, int size) { return (v + 1) * 0.5f * float(size); };
  const auto clamp = [](float v, int size) { return int(std::clamp(v, 0.0f, float(size))); };
  // With width 640, x from -0.5 to 0.5 becomes pixels 160 to 480, then 158 to 482 with the margin.
  // A box well off to one side is clamped to zero width there, which PixelRect::empty() reports.
  return {clamp(std::floor(to_pixels(ndc.min().x(), width)) - kMargin, width),
          clamp(std::floor(to_pixels(ndc.min().y(), height)) - kMargin, height),
          clamp(std::ceil(to_pixels(ndc.max().x(), width)) + kMargin, width),
          clamp(std::ceil(to_pixels(ndc.max().y(), height)) + kMargin, height)};
}

// Clears whatever framebuffer is bound. glClear obeys the scissor test and the depth mask, so the
// scissor must be off and depth writes on for a full clear.
void clear_target() {
  glClearColor(Renderer::kBackground[0], Renderer::kBackground[1], Renderer::kBackground[2], 1);
  glClearDepth(1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Reads the framebuffer bound for reading, which draw() leaves as its target. rgba needs room for
// 4 * width * height bytes.
void read_colour(int width, int height, std::uint8_t* rgba) {
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}

void read_depth(int width, int height, float* depth) {
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_DEPTH_COMPONENT, GL_FLOAT, depth);
}

}  // namespace

// The GL calls in this list need a current context, so context_ has to be declared ahead of these
// members. Likewise instance_buffer_ must come before the meshes, which store its id. The plane is
// 200 units wide and its texture repeats every 2.
Renderer::Renderer()
    : flat_program_("flat shapes", kSceneVertex, kFlatFragment),
      textured_program_("textured shapes", kSceneVertex, kTexturedFragment),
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
  // Each line vertex is 6 floats or 24 bytes, position first and colour at byte 12. The vertex
  // array remembers line_buffer_, so draw_lines can refill that buffer without setting the
  // pointers again.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), reinterpret_cast<void*>(3 * sizeof(float)));
  glBindVertexArray(0);
}

// An exception leaving a destructor would end the program, so a failed switch is swallowed here.
Renderer::~Renderer() {
  try {
    context_.make_current();  // so that the members' GL objects are deleted in this context
  } catch (const std::exception&) {
  }
}

// The list runs from most to least recently used. With sizes A, B, C held, asking for C gives C,
// A, B, and asking for a new D then gives D, C, A and frees B. The reference therefore lasts only
// until enough other sizes have been asked for.
Framebuffer& Renderer::framebuffer(int width, int height) {
  auto it = std::find_if(framebuffers_.begin(), framebuffers_.end(),
                         [&](const auto& f) { return f->width() == width && f->height() == height; });
  if (it == framebuffers_.end()) {
    // The new target is built before the list changes, so a size that Framebuffer rejects leaves
    // the list as it was.
    framebuffers_.insert(framebuffers_.begin(), std::make_unique<Framebuffer>(width, height));
    if (framebuffers_.size() > kMaxFramebuffers) framebuffers_.pop_back();
  } else {
    std::rotate(framebuffers_.begin(), it, it + 1);
  }
  return *framebuffers_.front();
}

// Keyed by the exact radius and length, since stretching one capsule to fit another would distort
// its round ends. Draw items hold the mesh's address, which stays put because the map stores a
// pointer to it.
const GpuMesh& Renderer::capsule(float radius, float length) {
  auto& mesh = capsules_[{radius, length}];
  // If building throws, the empty entry stays in the map and the next call tries again.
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
    // The empty list is stored below all the same, so a file that fails is reported once and not
    // read again on later frames.
    std::cerr << "renderer: not drawing a mesh: " << e.what() << '\n';
  }
  return models_.emplace(path, std::move(parts)).first->second;
}

// A texture id with an image wins, then the shape's own path, then the fallback, which for meshes
// is the path from the model's material. The result 0 means no texture and selects the flat
// program.
GLuint Renderer::shape_texture(const engine::VisualShape& shape, const Frame& frame, const std::string& fallback_path) {
  if (shape.texture_id >= 0 && frame.textures != nullptr) {
    const auto it = frame.textures->find(shape.texture_id);
    if (it != frame.textures->end() && it->second) return textures_.by_id(shape.texture_id, it->second);
  }
  const std::string& path = shape.texture_path.empty() ? fallback_path : shape.texture_path;
  return path.empty() ? 0 : textures_.by_path(path);
}

void Renderer::add_shape(const engine::VisualShape& shape, const Eigen::Isometry3d& X_WL, const Frame& frame,
                         std::size_t member) {
  using engine::VisualGeometry;
  const Eigen::Isometry3d X_WS = X_WL * shape.X_LV;
  const std::array<float, 4> neutral{kNeutral[0], kNeutral[1], kNeutral[2], kNeutral[3]};
  const std::array<float, 4> colour = shape.has_material ? shape.rgba : neutral;
  auto push = [&](const GpuMesh& mesh, const Eigen::Isometry3d& pose, const Eigen::Vector3d& scale,
                  const std::array<float, 4>& rgba, GLuint texture) {
    // Moving is a placeholder until set_stages assigns the real stage.
    items_.push_back({rgba[3] < 1.0f, Stage::Moving, &mesh, texture, member, make_instance(pose, scale, rgba)});
  };
  const double r = shape.radius;
  switch (shape.geometry) {
    case VisualGeometry::Box:
      return push(box_, X_WS, shape.box_size, colour, shape_texture(shape, frame, {}));
    case VisualGeometry::Sphere:
      return push(sphere_, X_WS, {r, r, r}, colour, shape_texture(shape, frame, {}));
    case VisualGeometry::Cylinder:
      return push(cylinder_, X_WS, {r, r, shape.length}, colour, shape_texture(shape, frame, {}));
    case VisualGeometry::Capsule:
      return push(capsule(float(r), float(shape.length)), X_WS, {1, 1, 1}, colour,
                  shape_texture(shape, frame, {}));
    case VisualGeometry::Plane:
      return push(plane_, X_WS * plane_frame(shape.plane_normal), {1, 1, 1}, colour,
                  shape_texture(shape, frame, {}));
    case VisualGeometry::Mesh:
      for (const ModelPartGpu& part : model(shape.mesh_path)) {
        // The shape's own material overrides the colour in the file, and neutral fills in when
        // neither gives one.
        const std::array<float, 4>& rgba = shape.has_material ? shape.rgba : part.has_colour ? part.rgba : neutral;
        push(*part.mesh, X_WS, shape.mesh_scale, rgba, shape_texture(shape, frame, part.texture_path));
      }
      return;
  }
}

void Renderer::describe_members(const Frame& frame) {
  members_.clear();
  for (const engine::VisualInstance& instance : frame.instances) {
    // Instances without shapes get an entry too, so that an index means the same instance in
    // members_, in the stillness flags and in DrawItem::member.
    members_.push_back(describe(instance));
    // A texture id's image is part of the picture too.
    if (instance.shapes != nullptr && frame.textures != nullptr)
      for (const engine::VisualShape& shape : *instance.shapes)
        if (const auto it = frame.textures->find(shape.texture_id); it != frame.textures->end())
          members_.back().shape_state = members_.back().shape_state * 31 + std::hash<const void*>{}(it->second.get());
  }
}

// Prepares the sorted items. Stillness is judged first from the descriptions, then shapes become
// items, bounds are measured, stages are set and the list is sorted.
void Renderer::collect(const Frame& frame, const StaticLayer* layer) {
  items_.clear();
  describe_members(frame);
  const std::vector<bool> still = stillness_.update(members_);
  for (std::size_t i = 0; i < frame.instances.size(); ++i) {
    const engine::VisualInstance& instance = frame.instances[i];
    if (instance.shapes == nullptr) continue;
    for (const engine::VisualShape& shape : *instance.shapes) add_shape(shape, instance.X_WL, frame, i);
  }
  // Bounds must be complete before set_stages, which copies the members that a saved layer will
  // keep.
  for (const DrawItem& item : items_) members_[item.member].bounds.extend(world_box(*item.mesh, item.instance));
  set_stages(still, layer);
  // Within each stage, runs of the same mesh and texture become one instanced draw.
  std::stable_sort(items_.begin(), items_.end(), [](const DrawItem& a, const DrawItem& b) {
    const auto key = [](const DrawItem& d) {
      // Opaque items sort first because false is less than true. The stage comes next so that
      // ranges() can cut the list into consecutive parts.
      return std::tuple(d.translucent, d.stage, reinterpret_cast<std::uintptr_t>(d.mesh), d.texture);
    };
    return key(a) < key(b);
  });
}

// Splits the instances into those the layer already shows, those that came to rest since, and
// those that move. Without a layer all still ones count as kept, so they are drawn together.
void Renderer::set_stages(const std::vector<bool>& still, const StaticLayer* layer) {
  still_members_.clear();
  for (std::size_t i = 0; i < members_.size(); ++i)
    if (still[i] && members_[i].shapes != nullptr) still_members_.push_back(members_[i]);
  change_ = layer != nullptr ? compare(layer->members, still_members_) : LayerChange{};
  std::vector<Stage> stages(members_.size(), Stage::Moving);
  // s counts positions in still_members_, which skips other instances, so it advances under the
  // same condition that filled that list. If instances 0 and 2 of three are still and kept is
  // {true, false}, the stages are Kept, Moving, Rested.
  for (std::size_t i = 0, s = 0; i < members_.size(); ++i) {
    if (!still[i] || members_[i].shapes == nullptr) continue;
    stages[i] = layer == nullptr || change_.kept[s] ? Stage::Kept : Stage::Rested;
    ++s;
  }
  for (DrawItem& item : items_) item.stage = stages[item.member];
}

// Relies on the sort in collect and on Stage ordering Kept, Rested, Moving. Three kept, two rested
// and four moving opaque items followed by a translucent one give {3, 5}. Translucent items end
// both ranges, so they never enter a layer.
Renderer::Ranges Renderer::ranges() const {
  const auto end_of = [&](Stage stage) {
    return std::size_t(std::find_if(items_.begin(), items_.end(),
                                     [&](const DrawItem& d) { return d.translucent || d.stage > stage; }) -
                       items_.begin());
  };
  return {end_of(Stage::Kept), end_of(Stage::Rested)};
}

// Must run after the sort, because draw_shapes passes an item's index on as its index in this
// buffer.
void Renderer::upload_instances() {
  instances_.resize(items_.size());
  for (std::size_t i = 0; i < items_.size(); ++i) instances_[i] = items_[i].instance;
  glBindBuffer(GL_ARRAY_BUFFER, instance_buffer_.get());
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(instances_.size() * sizeof(InstanceData)), instances_.data(),
               GL_STREAM_DRAW);
}

// Draws items [begin, end), joining neighbours that share mesh, texture and translucency into one
// instanced call. Items 4 to 6 with the same key become draw(4, 3).
void Renderer::draw_shapes(std::size_t begin, std::size_t end, const Eigen::Matrix4f& view_projection,
                           const Eigen::Vector3f& eye) {
  if (begin == end) return;
  // Uniforms belong to a program, so both get the camera and the lights whichever of them the
  // items use.
  for (const ShaderProgram* program : {&flat_program_, &textured_program_}) {
    program->use();
    glUniformMatrix4fv(program->uniform("view_projection"), 1, GL_FALSE, view_projection.data());
    glUniform3fv(program->uniform("light_direction"), 1, kLightDirection.data());
    glUniform3fv(program->uniform("fill_direction"), 1, kFillDirection.data());
    glUniform3fv(program->uniform("eye"), 1, eye.data());
  }
  // Sets a uniform of the program in use, which is the textured one because the loop above ends
  // with it. in_use starts from the same fact.
  glUniform1i(textured_program_.uniform("diffuse_map"), 0);
  glActiveTexture(GL_TEXTURE0);
  const ShaderProgram* in_use = &textured_program_;
  for (std::size_t run = begin; run < end;) {
    const DrawItem& first = items_[run];
    std::size_t run_end = run + 1;
    while (run_end < end && items_[run_end].mesh == first.mesh && items_[run_end].texture == first.texture &&
           items_[run_end].translucent == first.translucent)
      ++run_end;
    // Translucent shapes are still hidden by nearer opaque ones but write no depth, so they do not
    // hide one another. As they sort last, the state needs resetting only once, after the loop.
    if (first.translucent) {
      glEnable(GL_BLEND);
      glDepthMask(GL_FALSE);
    }
    const ShaderProgram* program = first.texture != 0 ? &textured_program_ : &flat_program_;
    if (program != in_use) (in_use = program)->use();
    glBindTexture(GL_TEXTURE_2D, first.texture);
    first.mesh->draw(run, int(run_end - run));
    run = run_end;
  }
  glDisable(GL_BLEND);
  // Depth writes must be on again, or the next glClear would leave old depth in place.
  glDepthMask(GL_TRUE);
}

// Starts the image from the camera's layer when there is one, mending where links left it and
// adding those that came to rest; else draws the still shapes afresh. The layer is saved only when
// the camera held still, since a turning view would never show it again.
void Renderer::draw_still_part(const CameraKey& camera, StaticLayer* layer, const Framebuffer& target,
                               const Ranges& r, const Eigen::Matrix4f& view_projection, const Eigen::Vector3f& eye) {
  // Without a layer the still shapes all lie in [0, kept_end), so the rested range is empty and
  // nothing more is drawn here.
  if (layer == nullptr) {
    clear_target();
    draw_shapes(0, r.kept_end, view_projection, eye);
    if (camera_still_ && !still_members_.empty()) save_layer(camera, target);
    return;
  }
  if (const std::optional<PixelRect> hole = left_area(target, view_projection))
    mend_layer(*layer, target, *hole, r.kept_end, view_projection, eye);
  else
    copy_framebuffer(*layer->target, target);
  // The copied layer brought its depth along, so newly rested shapes are hidden correctly by what
  // it already shows.
  draw_shapes(r.kept_end, r.rested_end, view_projection, eye);
  // Saved before moving shapes are drawn, so the target holds nothing but still ones. An unchanged
  // layer is not copied again.
  if (camera_still_ && change_.any()) save_layer(camera, target);
}

// The pixels of the links that left the layer, if any are in view.
std::optional<PixelRect> Renderer::left_area(const Framebuffer& target, const Eigen::Matrix4f& view_projection) const {
  std::optional<PixelRect> area;
  for (const LayerMember* m : change_.left) {
    if (m->bounds.isEmpty()) continue;
    // These bounds were stored with the layer, so they cover the place where the link stood in the
    // saved picture rather than where it is now.
    const PixelRect r = pixels_of(m->bounds, view_projection, target.width(), target.height());
    // Separate areas merge into one rectangle: {10, 10, 20, 20} and {50, 40, 60, 45} give {10, 10,
    // 60, 45}.
    if (area)
      area->extend(r);
    else
      area = r;
  }
  // Links that were out of view leave nothing to mend, and the caller then copies the whole layer.
  if (area && area->empty()) return std::nullopt;
  return area;
}

// The layer around the hole, and the kept still shapes drawn afresh inside it. The hole is
// cleared as part of the whole image: software rasterisers clear a scissored area slowly.
void Renderer::mend_layer(const StaticLayer& layer, const Framebuffer& target, const PixelRect& hole,
                          std::size_t kept_end, const Eigen::Matrix4f& view_projection, const Eigen::Vector3f& eye) {
  clear_target();
  copy_framebuffer_around(*layer.target, target, hole);
  // Switched on after the clear and the copy, since the scissor limits both of them. From here it
  // keeps the redrawn shapes inside the hole.
  glEnable(GL_SCISSOR_TEST);
  glScissor(hole.x0, hole.y0, hole.x1 - hole.x0, hole.y1 - hole.y0);
  draw_shapes(0, kept_end, view_projection, eye);
  glDisable(GL_SCISSOR_TEST);
}

// Keeps the target's colour and depth for this camera, along with the members it shows, for the
// next comparison.
void Renderer::save_layer(const CameraKey& camera, const Framebuffer& target) {
  StaticLayer& layer = static_layers_.get(camera);
  copy_framebuffer(target, *layer.target);
  layer.members = still_members_;
  // The copy leaves the layer's framebuffer bound, and the rest of the frame must go to the
  // target.
  target.bind();
}

void Renderer::draw_lines(const engine::DebugItems& debug, const Eigen::Matrix4f& view_projection) {
  if (debug.lines().empty()) return;
  // One draw per distinct width.
  std::map<float, std::vector<const engine::DebugLine*>> by_width;
  for (const auto& [id, line] : debug.lines()) by_width[line.width].push_back(&line);
  // Vertices are stored width by width, in the same map order as the draw loop below, so each
  // width is one unbroken range.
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
  // Three lines of one width and two of the next are drawn as vertices 0 to 5 and 6 to 9, two for
  // each line.
  for (const auto& [width, lines] : by_width) {
    // Clamped to the range the driver reports, which also keeps zero and negative widths out of
    // glLineWidth, where they are errors.
    glLineWidth(std::clamp(width, range[0], range[1]));
    glDrawArrays(GL_LINES, first, GLsizei(2 * lines.size()));
    first += GLsizei(2 * lines.size());
  }
  glLineWidth(1);
}

// Leaves the finished picture, apart from debug points, in the bound target for the read
// functions. An invalid size throws here, before the callers size any buffer.
void Renderer::draw(const Frame& frame) {
  context_.make_current();
  const Framebuffer& target = framebuffer(frame.width, frame.height);
  target.bind();
  // GL's rows run bottom-up; drawing upside down makes the read-back rows run top-down.
  Eigen::Matrix4f flip = Eigen::Matrix4f::Identity();
  flip(1, 1) = -1;
  const Eigen::Matrix4f view = engine::to_eigen(frame.view);
  const Eigen::Matrix4f flipped = flip * engine::to_eigen(frame.projection) * view;
  // For a view made of rotation R and translation t, the eye is at -R^T t. With no rotation and t
  // = (0, 0, -5) that is (0, 0, 5).
  const Eigen::Vector3f eye = -view.topLeftCorner<3, 3>().transpose() * view.block<3, 1>(0, 3);

  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  // The alpha factors keep the alpha already in the target, so blending a translucent shape does
  // not make the image itself see-through.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);

  // Image size, view and projection all belong to the key, as a layer fits no other picture.
  const CameraKey camera{frame.width, frame.height, frame.view, frame.projection};
  camera_still_ = recent_cameras_.seen(camera);
  StaticLayer* layer = static_layers_.find(camera);
  collect(frame, layer);
  upload_instances();
  const Ranges r = ranges();
  draw_still_part(camera, layer, target, r, flipped, eye);
  // The remaining opaque shapes come first in this range and the translucent ones, still or
  // moving, after them.
  draw_shapes(r.rested_end, items_.size(), flipped, eye);
  if (frame.debug != nullptr) draw_lines(*frame.debug, flipped);
}

void Renderer::splat_and_check(const Frame& frame, std::uint8_t* rgba, float* depth) {
  if (frame.debug != nullptr && !frame.debug->point_sets().empty()) {
    // Built without the flip used in draw(), because the rows now run top-down and splat_points
    // turns y over itself.
    const Eigen::Matrix4f view_projection = engine::to_eigen(frame.projection) * engine::to_eigen(frame.view);
    splat_points(frame.debug->point_sets(), view_projection, frame.width, frame.height, rgba, depth);
  }
  // Picks up an error raised by any earlier GL call of the frame. The caller's pixels have been
  // written by then, even though this throws.
  if (const GLenum error = glGetError(); error != GL_NO_ERROR)
    throw std::runtime_error("rendering a " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                             " image failed with GL error " + std::to_string(error));
}

void Renderer::render(const Frame& frame, RenderedImage& out) {
  draw(frame);
  // Widened before multiplying so that a large image does not overflow int. 640x480 gives 307200
  // pixels and 1228800 bytes of colour.
  const std::size_t pixels = std::size_t(frame.width) * std::size_t(frame.height);
  out.width = frame.width;
  out.height = frame.height;
  out.rgba.resize(4 * pixels);
  out.depth.resize(pixels);
  read_colour(frame.width, frame.height, out.rgba.data());
  read_depth(frame.width, frame.height, out.depth.data());
  splat_and_check(frame, out.rgba.data(), out.depth.data());
}

// The returned span looks into depth_, so it holds until the next call of this method or of
// render_colour with point sets.
std::span<const float> Renderer::render_with_depth(const Frame& frame, std::uint8_t* rgba) {
  draw(frame);
  depth_.resize(std::size_t(frame.width) * std::size_t(frame.height));
  read_colour(frame.width, frame.height, rgba);
  read_depth(frame.width, frame.height, depth_.data());
  splat_and_check(frame, rgba, depth_.data());
  return depth_;
}

void Renderer::render_colour(const Frame& frame, std::uint8_t* rgba) {
  draw(frame);
  read_colour(frame.width, frame.height, rgba);
  // Point sets are z-tested against the image's depth.
  if (frame.debug != nullptr && !frame.debug->point_sets().empty()) {
    depth_.resize(std::size_t(frame.width) * std::size_t(frame.height));
    read_depth(frame.width, frame.height, depth_.data());
  }
  // Without point sets depth_ may be empty or left from another frame, which does no harm as
  // splat_and_check reads it under the same condition.
  splat_and_check(frame, rgba, depth_.data());
}

}  // namespace vantorel::render
