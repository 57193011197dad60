#include "objects/cameras/camera_record.h"

namespace vantorel::cameras {

void set_camera_keys(Record& r, CameraKeys keys) {
  r.set("focal", keys.focal);
  r.set("fov", keys.fov);
  r.set("pixels_w", keys.pixels_w);
  r.set("pixels_h", keys.pixels_h);
  r.set("sample_rate", keys.sample_rate);
  r.set("roi", keys.roi.deep_copy());
  r.set("intrinsics", std::move(keys.intrinsics));
  r.set("extrinsics", std::move(keys.extrinsics));
}

}  // namespace vantorel::cameras
