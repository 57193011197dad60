/*
 * Moves a camera's optical settings between a record and an Optics value, and holds the numeric
 * limits for them. read_optics does no range checks, and it leaves the two sizes as plain values,
 * so a caller turns them into numbers before handing them to check_optics. set_camera_keys writes
 * the same settings back beside the matrices and the sample count.
 */
#include "objects/cameras/camera_record.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "geometry/value_convert.h"
#include "value/literal_writer.h"

namespace vantorel::cameras {

namespace {

// Whole numbers (pixel counts) without a fraction, anything else as the literal notation has it.
std::string shown(double v) {
  // The 1e15 bound keeps the cast inside the range of long long: 16384.0 prints as "16384", while
  // 0.5 and infinity go to the literal notation.
  if (std::isfinite(v) && std::trunc(v) == v && std::abs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  return to_literal(Value(v));
}

}  // namespace

void check_optics(double focal, double fov, double pixels_w, double pixels_h) {
  const auto fail = [](const char* key, double value, const std::string& rule) {
    throw std::invalid_argument(std::string("camera ") + key + " is " + shown(value) + "; it must be " + rule);
  };
  if (!(std::isfinite(focal) && focal > 0)) fail("focal", focal, "a finite number above 0");
  // NaN fails both comparisons, so the negated form rejects it too; the size checks below rely on
  // the same effect.
  if (!(fov > 0 && fov < std::numbers::pi)) fail("fov", fov, "an angle between 0 and pi, both excluded");
  const std::string side_rule = "above 0 and at most " + shown(max_image_side) + " pixels";
  if (!(pixels_w > 0 && pixels_w <= max_image_side)) fail("pixels_w", pixels_w, side_rule);
  if (!(pixels_h > 0 && pixels_h <= max_image_side)) fail("pixels_h", pixels_h, side_rule);
  // Each side may pass alone and the pair still fail: 16384 x 1024 is exactly the limit and
  // passes, 16384 x 1025 does not.
  if (pixels_w * pixels_h > max_image_pixels)
    throw std::invalid_argument("camera pixels_w x pixels_h is " + shown(pixels_w) + " x " + shown(pixels_h) +
                                "; an image may have at most " + shown(max_image_pixels) + " pixels");
}

Optics read_optics(const Record& r) {
  return {number_of(r.at("focal"), "focal"), number_of(r.at("fov"), "fov"), r.at("pixels_w"), r.at("pixels_h"),
          r.at("roi").deep_copy()};
}

void set_camera_keys(Record& r, CameraKeys keys) {
  r.set("focal", keys.optics.focal);
  r.set("fov", keys.optics.fov);
  r.set("pixels_w", keys.optics.pixels_w);
  r.set("pixels_h", keys.optics.pixels_h);
  r.set("sample_rate", keys.sample_rate);
  r.set("roi", keys.optics.roi.deep_copy());
  r.set("intrinsics", std::move(keys.intrinsics));
  r.set("extrinsics", std::move(keys.extrinsics));
}

}  // namespace vantorel::cameras
