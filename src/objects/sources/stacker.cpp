/*
 * Draws box sizes around a nominal size, packs them into a container and keeps the resulting
 * layout, from which bodies are built later. finish_construction() must have run before generate()
 * or signal_generate(), since both only walk layout_, which is empty until then. All randomness is
 * used up in that one draw, so building again after a restore() gives the same stack.
 */
#include "objects/sources/stacker.h"

#include <cmath>
#include <stdexcept>

#include "engine/engine.h"
#include "geometry/value_convert.h"
#include "scene/scene.h"

namespace vantorel {

long long deviation_bound(double factor, const std::string& what) {
  if (!std::isfinite(factor) || factor < 0) {
    throw std::invalid_argument(what + " is " + std::to_string(factor) + "; it must be a number from 0 to below 1");
  }
  // A factor of 0.29 times 100 comes out just below 29 in doubles, and rounding mends that. The
  // limit is tested on the rounded value, so 0.994 gives 99 and passes, while 0.996 gives 100 and
  // is refused.
  const double bound = std::round(100 * factor);
  if (bound >= 100) {
    throw std::invalid_argument(what + " is " + std::to_string(factor) +
                                "; a deviation of 100 % or more would give boxes without size");
  }
  return static_cast<long long>(bound);
}

Value Stacker::with_defaults(Value record) {
  Record& r = record.as_record();
  if (!r.contains("workpiece_texture")) r.set("workpiece_texture", "");
  if (!r.contains("area")) r.set("area", Value::list({0.3, 0.3, 0.3}));
  if (!r.contains("box_size")) r.set("box_size", Value::list({0.1, 0.1, 0.05}));
  if (!r.contains("random_factor")) r.set("random_factor", Value::list({0.2, 0.2, 0.0}));
  return record;
}

Stacker::Stacker(Scene& owner, Value record) : WorkpieceSource(owner, with_defaults(std::move(record))) {}

void Stacker::finish_construction() {
  const Record& r = profile().as_record();
  workpiece_texture_ = r.at("workpiece_texture");
  area_ = r.at("area");
  box_size_ = r.at("box_size");
  random_factor_ = r.at("random_factor");
  const Eigen::Vector3d extent = vec3_of(area_, display_name() + " area");
  // The position is the middle of the container's footprint and the height of its floor: an area
  // of 0.3 by 0.3 puts the corner 0.15 lower in x and y, with z unchanged.
  lower_left_ = vec3_of(get_pos(), display_name() + " pos") - Eigen::Vector3d(extent.x() / 2, extent.y() / 2, 0);
  const packing::Container container{"large-box", extent.x(), extent.y(), extent.z(), container_max_weight};
  // Items that do not fit are dropped here, so the layout may hold fewer than item_count boxes.
  layout_ = packing::pack(container, draw_items(), true).placed;
}

std::vector<packing::Item> Stacker::draw_items() {
  const Eigen::Vector3d nominal = vec3_of(box_size_, display_name() + " box_size");
  const Eigen::Vector3d factor = vec3_of(random_factor_, display_name() + " random_factor");
  long long bound[3];
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(nominal[k]) || nominal[k] <= 0) {
      throw std::invalid_argument(display_name() + " box_size[" + std::to_string(k) + "] is " +
                                  std::to_string(nominal[k]) + "; sizes must be positive");
    }
    bound[k] = deviation_bound(factor[k], display_name() + " random_factor[" + std::to_string(k) + "]");
  }
  std::vector<packing::Item> items;
  for (int i = 0; i < item_count; ++i) {
    double size[3];
    for (int k = 0; k < 3; ++k) {
      // The draw is in whole percent: a nominal 0.1 with a bound of 20 gives sizes from 0.08 to
      // 0.12. Bounds stay at 99 or less, so each size stays above 0.
      const long long r = scene.random().uniform(-bound[k], bound[k]);
      size[k] = nominal[k] + (static_cast<double>(r) / 100) * nominal[k];
    }
    items.push_back({"item" + std::to_string(i), size[0], size[1], size[2], item_weight});
  }
  return items;
}

Value Stacker::properties() const {
  Value p = ActiveObject::properties();
  Record& r = p.as_record();
  r.set("workpiece_texture", workpiece_texture_);
  r.set("area", area_.deep_copy());
  r.set("box_size", box_size_.deep_copy());
  r.set("random_factor", random_factor_.deep_copy());
  return p;
}

void Stacker::build_box(const packing::PlacedItem& item) {
  const Eigen::Vector3d size(item.width, item.height, item.depth);
  // The layout gives corners but the engine call takes the centre and half sizes. The rotation is
  // the identity because a turned item already has its dimensions swapped in the layout.
  const Eigen::Vector3d p_WC = lower_left_ + Eigen::Vector3d(item.x, item.y, item.z) + size / 2;
  add_spawned(scene.engine().create_box_body(size / 2, item.weight, p_WC, Eigen::Quaterniond::Identity()));
}

void Stacker::generate() {
  for (const packing::PlacedItem& item : layout_) build_box(item);
}

void Stacker::signal_generate() {
  for (const packing::PlacedItem& item : layout_) {
    // Each step holds its own copy of the item. Steps follow the placing order, so a box is built
    // after the one it rests on.
    actions.push_back({"build " + item.name, [this, item] { build_box(item); }});
  }
  actions.push_back({"output", [this] { set_result(Value::tuple({Value()})); }});
}

const ops::OperationTable& Stacker::operations() const { return source_operations(); }

}  // namespace vantorel
