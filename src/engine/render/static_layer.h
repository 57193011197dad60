#pragma once
// Reuse of the unmoving part of a scene between images. Bodies that did not move since the previous
// image are drawn once per camera into a layer (colour and depth); later images of the same camera
// start from a copy of that layer as long as the same bodies stand at the same poses, and draw only
// what moves. Software rasterisers spend most of an image on the large static shapes (the ground).
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <tuple>
#include <vector>

#include <Eigen/Core>

#include "engine/camera_matrices.h"
#include "engine/render/framebuffer.h"
#include "engine/visual_shape.h"

namespace vantorel::render {

// One drawn link, as far as its picture goes: its pose and the state of its shapes.
struct LayerMember {
  int body_id, link_index;
  const void* shapes;
  Eigen::Matrix4f pose;
  std::uint64_t shape_state;  // hash of the shapes' appearance (geometry, sizes, colour, texture)

  bool same_link(const LayerMember& o) const {
    return body_id == o.body_id && link_index == o.link_index && shapes == o.shapes;
  }
  // Same link, same appearance and a pose within a tolerance far below a pixel.
  bool same_picture(const LayerMember& o) const;
};

LayerMember describe(const engine::VisualInstance& instance);

// Tells which instances kept their picture since the previous call.
class StillnessTracker {
 public:
  // One flag per instance, in order; true when the instance looked the same last time.
  std::vector<bool> update(const std::vector<LayerMember>& current);

 private:
  std::map<std::tuple<int, int, const void*>, LayerMember> previous_;
};

struct StaticLayer {
  int width, height;
  engine::Mat4f view, projection;
  std::vector<LayerMember> members;
  std::unique_ptr<Framebuffer> target;

  bool shows(const std::vector<LayerMember>& still) const;
};

// A few layers, one per camera, most recently used first.
class StaticLayers {
 public:
  StaticLayer* find(int width, int height, const engine::Mat4f& view, const engine::Mat4f& projection);
  // The layer for this camera, made (or taken over from the least recently used one) if needed.
  StaticLayer& get(int width, int height, const engine::Mat4f& view, const engine::Mat4f& projection);

 private:
  static constexpr std::size_t kMaxLayers = 3;
  std::vector<std::unique_ptr<StaticLayer>> layers_;
};

}  // namespace vantorel::render
