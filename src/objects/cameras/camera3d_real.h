#pragma once
// The bridge to a real RGB-D camera: holds its calibration, reads frames from a camera source
// process and shows each as a coloured point cloud placed in the world by the camera's pose.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "objects/active_obj.h"
#include "objects/cameras/camera_record.h"
#include "objects/cameras/point_cloud.h"

namespace vantorel {

class Camera3DReal : public ActiveObject {
 public:
  // The most points one frame is drawn with.
  static constexpr std::int64_t max_sample_num = 1'000'000;
  // The most points the drawn cloud may hold; a frame thinned to max_sample_num stays below.
  static constexpr std::size_t max_cloud_points = 2'500'000;

  Camera3DReal(Scene& scene, Value record);
  ~Camera3DReal() override;

  const char* kind() const override { return "Camera3DReal"; }
  Value properties() const override;
  void restore() override;
  const ops::OperationTable& operations() const override;
  // The name goes into the path of the camera's peer socket.
  void check_name(const std::string& new_name) const override;

  // Reads one frame; on success the old cloud goes at once and the new one is drawn by a queued
  // Action, and `result` is (None, extrinsics); on any failure `result` is ("failed",) and the
  // log has a "capture failed:" line with the reason.
  void signal_capture();
  void signal_check();
  void set_calibration(const Value& new_intrinsics, const Value& new_extrinsics);
  Value get_intrinsics() const;
  void set_intrinsics(const Value& matrix);
  Value get_extrinsics() const;
  void set_extrinsics(const Value& matrix);
  void draw_point_cloud(const Value& vertexes, const Value& colors);
  void draw_point_cloud_from_depth_pixels(const std::string& depth_pixels, const std::string& rgb_pixels,
                                          std::uint64_t width, std::uint64_t height);
  void clear_point_cloud();

  // <tmp_dir>/<name held in the record>.sock
  std::filesystem::path source_path() const;

  double fov() const { return optics_.fov; }
  // The intrinsic matrix as it was given, which back-projects frames (get_intrinsics() derives
  // one from the field of view and the image size).
  const Value& frame_intrinsics() const { return intrinsics_; }
  // Debug point-set ids of the drawn cloud.
  const std::vector<int>& point_ids() const { return point_ids_; }

 protected:
  void finish_construction() override;

 private:
  static Value with_defaults(Value record);
  void capture_failed(const std::exception& error);
  // Throws when `more` points would not fit beside the drawn cloud.
  void check_cloud_room(std::size_t more) const;
  void draw_world_points(const std::vector<Eigen::Vector3d>& positions, const std::vector<engine::Rgb>& colours);

  cameras::Optics optics_;
  std::int64_t sample_num_ = 100000;
  Value intrinsics_;  // as given: back-projects frames
  Value extrinsics_;  // as given: handed on by the signals
  std::vector<int> point_ids_;
  std::size_t cloud_points_ = 0;  // points in the sets of point_ids_
};

}  // namespace vantorel
