#pragma once
// The record keys that both camera kinds report after the base ones.
#include <cstdint>

#include "value/value.h"

namespace vantorel::cameras {

struct CameraKeys {
  double focal;
  double fov;
  const Value& pixels_w;
  const Value& pixels_h;
  std::int64_t sample_rate;  // a real camera reports its sample count under this key
  const Value& roi;
  Value intrinsics;
  Value extrinsics;
};

// Sets "focal", "fov", "pixels_w", "pixels_h", "sample_rate", "roi" (a copy), "intrinsics" and
// "extrinsics", in this order.
void set_camera_keys(Record& record, CameraKeys keys);

}  // namespace vantorel::cameras
