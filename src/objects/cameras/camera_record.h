#pragma once
// The record keys that both camera kinds report after the base ones.
#include <cstdint>

#include "value/value.h"

namespace vantorel::cameras {

// The largest image side that renders (the renderers' largest frame side).
constexpr double max_image_side = 16384;
// The most pixels one image may have: its colour, depth and linearised depth take 12 bytes each.
constexpr double max_image_pixels = double(std::int64_t{1} << 24);

// Throws std::invalid_argument naming the key and its value unless `focal` is a finite number
// above 0, `fov` lies strictly between 0 and pi, both sizes lie in (0, max_image_side] and
// together make at most max_image_pixels.
void check_optics(double focal, double fov, double pixels_w, double pixels_h);

// The optics both camera kinds hold: focal length and field of view, and the image size and region
// of interest as the record gives them.
struct Optics {
  double focal = 0.01;
  double fov = 0;
  Value pixels_w;
  Value pixels_h;
  Value roi;
};

// Reads "focal", "fov" (numbers, else throws naming the key), "pixels_w", "pixels_h" and "roi" (a
// copy) from a camera record; each kind checks them by its own rules.
Optics read_optics(const Record& record);

struct CameraKeys {
  const Optics& optics;
  std::int64_t sample_rate;  // a real camera reports its sample count under this key
  Value intrinsics;
  Value extrinsics;
};

// Sets "focal", "fov", "pixels_w", "pixels_h", "sample_rate", "roi" (a copy), "intrinsics" and
// "extrinsics", in this order.
void set_camera_keys(Record& record, CameraKeys keys);

}  // namespace vantorel::cameras
