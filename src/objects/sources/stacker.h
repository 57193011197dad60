#pragma once
// Lays out a dense stack of boxes of slightly random sizes packed into a container: the sizes and
// the packing are drawn once at construction; boxes are built all at once or one per step.
#include <vector>

#include <Eigen/Core>

#include "objects/sources/bin_packing.h"
#include "objects/sources/workpiece_source.h"

namespace vantorel {

class Stacker : public WorkpieceSource {
 public:
  static constexpr int item_count = 50;
  static constexpr double item_weight = 0.1;
  static constexpr double container_max_weight = 70.0;

  Stacker(Scene& scene, Value record);

  const char* kind() const override { return "Stacker"; }
  Value properties() const override;
  const ops::OperationTable& operations() const override;

  // Builds every box of the layout at once.
  void generate() override;
  // Queues one box-building step per box of the layout, then the output step.
  void signal_generate() override;

  // The container's corner, fixed at construction.
  const Eigen::Vector3d& lower_left() const { return lower_left_; }
  // The packed boxes, drawn at construction.
  const std::vector<packing::PlacedItem>& layout() const { return layout_; }

 protected:
  // Draws the item sizes and packs them, around the construction position.
  void finish_construction() override;

 private:
  static Value with_defaults(Value record);
  std::vector<packing::Item> draw_items();
  void build_box(const packing::PlacedItem& item);

  Value workpiece_texture_;
  Value area_;
  Value box_size_;
  Value random_factor_;
  Eigen::Vector3d lower_left_ = Eigen::Vector3d::Zero();  // the container's corner, fixed at construction
  std::vector<packing::PlacedItem> layout_;
};

// The whole-number bound of the size draw for one relative deviation: 100 x `factor`, rounded
// to the nearest whole number (halves away from zero), as double precision cannot hold every
// hundredth exactly. Throws for a factor that is not finite, negative, or lets a size reach 0.
long long deviation_bound(double factor, const std::string& what);

}  // namespace vantorel
