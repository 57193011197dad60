#pragma once
// A simulated RGB-D camera: renders colour and metric depth from its view pose, shows its field
// of view and region of interest as debug lines, pushes captures to a capture sink and finds
// loose bodies by a grid of rays, one ray per physics step.
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine_types.h"
#include "engine/reused_buffers.h"
#include "objects/active_obj.h"
#include "objects/cameras/camera_record.h"
#include "objects/cameras/depth_image.h"

namespace vantorel {

class Camera3D : public ActiveObject {
 public:
  Camera3D(Scene& scene, Value record);
  ~Camera3D() override;

  const char* kind() const override { return "Camera3D"; }
  Value properties() const override;
  const ops::OperationTable& operations() const override;
  // The name goes into the path of the camera's peer socket.
  void check_name(const std::string& new_name) const override;

  // Colour (RGBA) and linearised depth of one render from the view pose, the region of interest
  // kept out of the image. The bytes are shared, not copied: later renders reuse them once
  // everyone they were handed to lets go of them.
  cameras::CaptureBuffers rtt();
  Value get_intrinsics() const;
  Value get_extrinsics() const;
  void draw_fov(bool show = true);
  void draw_roi(bool show = true);
  void set_focal(double new_focal);
  const Value& get_roi() const { return optics_.roi; }
  void set_roi(std::vector<Value> values);
  void signal_capture();
  void signal_pose_recognize();

  // The pose the camera renders and casts rays from: the last link's centre of mass for a model
  // with joints, else the base.
  engine::BasePose view_pose() const;
  // <tmp_dir>/<name held in the record>.sock
  std::filesystem::path sink_path() const;

  double focal() const { return optics_.focal; }
  double fov() const { return optics_.fov; }
  // The sensor's height, which a new focal length keeps (the field of view changes with it).
  double sensor_h() const { return sensor_h_; }
  // Debug line ids of the drawn region of interest and field of view; empty while hidden.
  const std::vector<int>& roi_pids() const { return roi_pids_; }
  const std::vector<int>& fov_pids() const { return fov_pids_; }

 protected:
  void finish_construction() override;

 private:
  static Value with_defaults(Value record);
  int width() const;
  int height() const;
  std::array<double, 9> roi_numbers() const;
  void remove_lines(std::vector<int>& ids);

  cameras::Optics optics_;
  std::int64_t sample_rate_ = 20;
  double sensor_h_ = 0;
  std::vector<int> roi_pids_;
  std::vector<int> fov_pids_;
  engine::ReusedBuffers depth_bytes_;  // rtt()'s depth replies, reused once no one holds them
};

}  // namespace vantorel
