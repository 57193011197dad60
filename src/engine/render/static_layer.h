#pragma once
// Reuse of the unmoving part of a scene between images. Bodies that did not move since the previous
// image are kept in a layer (colour and depth) per camera, saved only once the camera has held
// still for an image, since a turning view never shows a layer again. Later images of that camera
// start from a copy of the layer and draw what moves; where bodies left the layer (removed, or
// started moving) its screen rectangle is drawn again, and bodies that came to rest are drawn on
// top. Software rasterisers spend most of an image on the large static shapes (the ground).
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <tuple>
#include <vector>

#include <Eigen/Geometry>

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
  Eigen::AlignedBox3f bounds;  // world box about its shapes' pictures; empty until the renderer sets it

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

struct CameraKey {
  int width, height;
  engine::Mat4f view, projection;
  bool operator==(const CameraKey&) const = default;
};

struct StaticLayer {
  CameraKey camera;
  std::vector<LayerMember> members;
  std::unique_ptr<Framebuffer> target;
};

// How a layer relates to the links that are still now.
struct LayerChange {
  std::vector<const LayerMember*> left;  // in the layer, but no longer still or gone
  std::vector<bool> kept;                // per still link: the layer shows it as it is
  bool any() const;
};
LayerChange compare(const std::vector<LayerMember>& layer, const std::vector<LayerMember>& still);

// A few layers, one per camera, most recently used first.
class StaticLayers {
 public:
  StaticLayer* find(const CameraKey& camera);
  // The layer for this camera, made (or taken over from the least recently used one) if needed.
  StaticLayer& get(const CameraKey& camera);

 private:
  static constexpr std::size_t kMaxLayers = 3;
  std::vector<std::unique_ptr<StaticLayer>> layers_;
};

// The last few cameras images were drawn with: a camera seen again has held still.
class RecentCameras {
 public:
  // True when the camera was among the last few; remembers it as the latest.
  bool seen(const CameraKey& camera);

 private:
  static constexpr std::size_t kRemembered = 4;
  std::vector<CameraKey> cameras_;  // latest first
};

}  // namespace vantorel::render
