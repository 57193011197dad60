#pragma once
// Draws bodies' visual shapes and debug items into an offscreen image and reads it back.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/camera_image.h"
#include "engine/camera_matrices.h"
#include "engine/debug_items.h"
#include "engine/render/egl_context.h"
#include "engine/render/framebuffer.h"
#include "engine/render/gpu_mesh.h"
#include "engine/render/image.h"
#include "engine/render/shader_program.h"
#include "engine/render/static_layer.h"
#include "engine/render/texture_cache.h"
#include "engine/visual_shape.h"

namespace vantorel::render {

struct Frame {
  int width = 0, height = 0;
  engine::Mat4f view{}, projection{};
  std::span<const engine::VisualInstance> instances;
  const engine::DebugItems* debug = nullptr;  // none: no debug items
  const TextureImages* textures = nullptr;    // images of the texture ids shapes refer to
};

using RenderedImage = engine::CameraImage;

class Renderer {
 public:
  static constexpr float kBackground[3] = {0.7f, 0.7f, 0.8f};
  static constexpr float kNeutral[4] = {1, 1, 1, 1};  // shapes without a material

  // Creates the GL context; throws std::runtime_error when none can be made.
  Renderer();
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Renders frame into out (colour and depth), reusing out's storage.
  void render(const Frame& frame, RenderedImage& out);
  // Renders frame's colour alone into rgba, frame.width * frame.height * 4 bytes.
  void render_colour(const Frame& frame, std::uint8_t* rgba);
  // Renders frame's colour into rgba and answers its depths (as RenderedImage's) in a buffer the
  // renderer keeps for later images: valid until the next one.
  std::span<const float> render_with_depth(const Frame& frame, std::uint8_t* rgba);
  const std::string& description() const { return context_.description(); }

 private:
  struct ModelPartGpu {
    std::unique_ptr<GpuMesh> mesh;
    std::array<float, 4> rgba;
    bool has_colour;
    std::string texture_path;
  };
  // Still shapes the camera's layer shows (all still ones when there is no layer), still shapes
  // the layer lacks, and shapes that moved since the previous image; drawn in this order.
  enum class Stage { Kept, Rested, Moving };
  struct DrawItem {
    bool translucent;  // drawn last, every time: they blend with what lies behind them
    Stage stage;
    const GpuMesh* mesh;
    GLuint texture;
    std::size_t member;  // its link's index in members_
    InstanceData instance;
  };
  struct Ranges {
    std::size_t kept_end, rested_end;
  };

  Framebuffer& framebuffer(int width, int height);
  const GpuMesh& capsule(float radius, float length);
  const std::vector<ModelPartGpu>& model(const std::string& path);
  GLuint shape_texture(const engine::VisualShape& shape, const Frame& frame, const std::string& fallback_path);
  // Fills members_, still_members_, change_ and items_, sorted by translucency, stage, mesh and texture.
  void collect(const Frame& frame, const StaticLayer* layer);
  void describe_members(const Frame& frame);
  void add_shape(const engine::VisualShape& shape, const Eigen::Isometry3d& X_WL, const Frame& frame,
                 std::size_t member);
  void set_stages(const std::vector<bool>& still, const StaticLayer* layer);
  Ranges ranges() const;
  void upload_instances();
  // Draws items_[begin, end).
  void draw_shapes(std::size_t begin, std::size_t end, const Eigen::Matrix4f& view_projection,
                   const Eigen::Vector3f& eye);
  // Draws the frame into its framebuffer and leaves that bound.
  void draw(const Frame& frame);
  void draw_still_part(const CameraKey& camera, StaticLayer* layer, const Framebuffer& target, const Ranges& r,
                       const Eigen::Matrix4f& view_projection, const Eigen::Vector3f& eye);
  std::optional<PixelRect> left_area(const Framebuffer& target, const Eigen::Matrix4f& view_projection) const;
  void mend_layer(const StaticLayer& layer, const Framebuffer& target, const PixelRect& hole, std::size_t kept_end,
                  const Eigen::Matrix4f& view_projection, const Eigen::Vector3f& eye);
  void save_layer(const CameraKey& camera, const Framebuffer& target);
  void draw_lines(const engine::DebugItems& debug, const Eigen::Matrix4f& view_projection);
  void splat_and_check(const Frame& frame, std::uint8_t* rgba, float* depth);

  EglContext context_;  // first: GL objects below are released while it still exists
  ShaderProgram flat_program_, textured_program_, line_program_;
  GlBuffer instance_buffer_, line_buffer_;
  GlVertexArray line_vao_;
  GpuMesh box_, sphere_, cylinder_, plane_;
  std::map<std::pair<float, float>, std::unique_ptr<GpuMesh>> capsules_;
  std::map<std::string, std::vector<ModelPartGpu>> models_;
  TextureCache textures_;
  std::vector<std::unique_ptr<Framebuffer>> framebuffers_;  // most recently used first
  StillnessTracker stillness_;
  StaticLayers static_layers_;
  RecentCameras recent_cameras_;
  bool camera_still_ = false;  // this image's camera drew the previous one (or one shortly before)
  // This image's shapes and links; kept to reuse their storage.
  std::vector<DrawItem> items_;
  std::vector<LayerMember> members_, still_members_;
  LayerChange change_;  // of the camera's layer against still_members_
  std::vector<float> depth_;  // render_with_depth's answer, and for point splats into colour-only images
  std::vector<InstanceData> instances_;
  std::vector<float> line_vertices_;
};

}  // namespace vantorel::render
