/*
 * Works out which links look the same as before, so that a camera's saved picture of them can be
 * reused. A link is reduced to its identity, its pose and a hash of its shapes; StillnessTracker
 * matches these against the previous call, and compare matches the still ones against what a layer
 * holds. Layers and recent cameras sit in short lists ordered by latest use and matched by exact
 * camera equality.
 */
#include "engine/render/static_layer.h"

#include <algorithm>
#include <cstring>

namespace vantorel::render {
namespace {

// Poses closer than this (metres, and rotation matrix entries) count as unchanged.
constexpr float kPoseTolerance = 1e-5f;

std::uint64_t mix(std::uint64_t h, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;  // FNV-1a
  return h;
}

template <typename T>
std::uint64_t mix_value(std::uint64_t h, const T& value) {
  return mix(h, &value, sizeof value);
}

// A property that changes the picture must be mixed in here, or a shape that changes while
// standing still keeps its old image. The element counts and scalar types are spelled out by hand
// and must follow the members' own.
std::uint64_t shape_state(const std::vector<engine::VisualShape>& shapes) {
  std::uint64_t h = 14695981039346656037ull;
  for (const engine::VisualShape& s : shapes) {
    h = mix_value(h, s.geometry);
    h = mix(h, s.box_size.data(), sizeof(double) * 3);
    h = mix(h, s.mesh_scale.data(), sizeof(double) * 3);
    h = mix(h, s.plane_normal.data(), sizeof(double) * 3);
    h = mix_value(h, s.radius);
    h = mix_value(h, s.length);
    h = mix(h, s.rgba.data(), sizeof(float) * 4);
    h = mix_value(h, s.has_material);
    h = mix_value(h, s.texture_id);
    h = mix(h, s.mesh_path.data(), s.mesh_path.size());
    h = mix(h, s.texture_path.data(), s.texture_path.size());
    h = mix(h, s.X_LV.matrix().data(), sizeof(double) * 16);
  }
  return h;
}

}  // namespace

bool LayerMember::same_picture(const LayerMember& o) const {
  // The largest difference of any matrix entry decides: a shift of 0.000004 still matches, one of
  // 0.00002 does not.
  return same_link(o) && shape_state == o.shape_state && (pose - o.pose).cwiseAbs().maxCoeff() <= kPoseTolerance;
}

LayerMember describe(const engine::VisualInstance& instance) {
  return {instance.body_id, instance.link_index, instance.shapes, instance.X_WL.matrix().cast<float>(),
          instance.shapes != nullptr ? shape_state(*instance.shapes) : 0, {}};
}

std::vector<bool> StillnessTracker::update(const std::vector<LayerMember>& current) {
  std::vector<bool> still(current.size());
  decltype(previous_) next;
  for (std::size_t i = 0; i < current.size(); ++i) {
    const LayerMember& m = current[i];
    const auto key = std::tuple(m.body_id, m.link_index, m.shapes);
    const auto it = previous_.find(key);
    still[i] = it != previous_.end() && it->second.same_picture(m);
    next.emplace(key, m);
  }
  // Replaced, not merged: a link absent for one image counts as not still when it returns. Poses
  // are compared one call apart, so slow drift passes here; compare catches it once it adds up
  // against the layer's stored pose.
  previous_ = std::move(next);
  return still;
}

bool LayerChange::any() const {
  return !left.empty() || std::find(kept.begin(), kept.end(), false) != kept.end();
}

// With a layer of A and B and still links B and C, left holds A and kept is {true, false}. The
// pointers in left point into layer, so they hold only while that vector is unchanged.
LayerChange compare(const std::vector<LayerMember>& layer, const std::vector<LayerMember>& still) {
  std::map<std::tuple<int, int, const void*>, const LayerMember*> now;
  for (const LayerMember& m : still) now.emplace(std::tuple(m.body_id, m.link_index, m.shapes), &m);
  LayerChange change;
  std::map<const LayerMember*, bool> shown;
  for (const LayerMember& m : layer) {
    const auto it = now.find(std::tuple(m.body_id, m.link_index, m.shapes));
    if (it != now.end() && it->second->same_picture(m))
      shown[it->second] = true;
    else
      change.left.push_back(&m);
  }
  change.kept.reserve(still.size());
  for (const LayerMember& m : still) change.kept.push_back(shown.contains(&m));
  return change;
}

StaticLayer* StaticLayers::find(const CameraKey& camera) {
  const auto it = std::find_if(layers_.begin(), layers_.end(), [&](const auto& l) { return l->camera == camera; });
  if (it == layers_.end()) return nullptr;
  // Moves the match to the front and keeps the others' order: A, B, C becomes C, A, B when C is
  // found.
  std::rotate(layers_.begin(), it, it + 1);
  return layers_.front().get();
}

StaticLayer& StaticLayers::get(const CameraKey& camera) {
  if (StaticLayer* layer = find(camera)) return *layer;
  std::unique_ptr<StaticLayer> layer;
  if (layers_.size() >= kMaxLayers) {
    layer = std::move(layers_.back());
    layers_.pop_back();
  } else {
    layer = std::make_unique<StaticLayer>();
  }
  if (!layer->target || layer->target->width() != camera.width || layer->target->height() != camera.height)
    layer->target = std::make_unique<Framebuffer>(camera.width, camera.height);
  layer->camera = camera;
  // A layer taken over may keep its framebuffer, which still shows the old camera's picture; with
  // no members, compare reports nothing in it as kept.
  layer->members.clear();
  layers_.insert(layers_.begin(), std::move(layer));
  return *layers_.front();
}

bool RecentCameras::seen(const CameraKey& camera) {
  const auto it = std::find(cameras_.begin(), cameras_.end(), camera);
  const bool found = it != cameras_.end();
  if (found)
    std::rotate(cameras_.begin(), it, it + 1);
  else {
    // A fifth camera pushes out the one unused longest, so a caller cycling through four cameras
    // finds them all seen from the second round on.
    cameras_.insert(cameras_.begin(), camera);
    if (cameras_.size() > kRemembered) cameras_.pop_back();
  }
  return found;
}

}  // namespace vantorel::render
