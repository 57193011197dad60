/*
 * Turns a depth image into pick poses: a frame is loaded as metres, its valid pixels are
 * back-projected and moved into the world, a plane is fitted to them by random sampling, and
 * pixels standing above it are grouped into blobs. The world points are computed once and looked
 * up by pixel index in the plane search, the height test and the yaw search, so a row-major index
 * identifies a pixel throughout. The plane must be known before pixels can be marked, and the
 * marks before blobs can grow. Unusable input raises an exception, while a frame with nothing
 * raised gives an empty vector.
 */
#include "detect/depth_picks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>

#include "peers/frame_limits.h"
#include "peers/png_io.h"
#include "peers/regular_file.h"

namespace vantorel::detect {
namespace {

using geometry::Vec3;

// NaN fails both comparisons, so it is rejected along with zero, negative and infinite depths.
bool valid(float z) { return z > 0 && z < 1000; }

struct Plane {
  Vec3 normal = Vec3::UnitZ();  // unit, pointing to the camera's side
  Vec3 point = Vec3::Zero();
  // This is a signed distance in metres only while the normal has length 1.
  double height(const Vec3& p) const { return normal.dot(p - point); }
};

// The plane through the most of the points world[valid[...]], within 3 mm, among planes through
// three sampled points.
Plane background_plane(const std::vector<Vec3>& world, const std::vector<std::size_t>& valid, const Vec3& eye) {
  const auto point = [&](std::size_t k) -> const Vec3& { return world[valid[k]]; };
  const std::size_t count_of_points = valid.size();
  if (count_of_points < 3) throw std::invalid_argument("the frame holds fewer than 3 valid depths: no background plane");
  constexpr double tolerance = 0.003;
  // Scoring looks at fewer than 8000 points however large the frame is: 7999 points give stride 1,
  // while 300000 give stride 75 and 4000 points scored.
  const std::size_t stride = std::max<std::size_t>(1, count_of_points / 4000);
  // The fixed seed and the plain modulo draws below repeat the same triples for the same input; a
  // standard distribution could differ between library implementations.
  std::mt19937 random(20261216);
  Plane best;
  std::size_t best_count = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const Vec3& a = point(random() % count_of_points);
    const Vec3& b = point(random() % count_of_points);
    const Vec3& c = point(random() % count_of_points);
    Vec3 n = (b - a).cross(c - a);
    // The three draws may repeat an index or fall on one line, and then the cross product has no
    // usable direction to normalise. Such a trial is spent, not redrawn.
    if (n.norm() < 1e-9) continue;
    n.normalize();
    // Flips the normal towards the eye, so that a positive height means nearer to the camera's
    // side; the raised test in find_picks depends on this sign.
    if (n.dot(eye - a) < 0) n = -n;
    const Plane plane{n, a};
    std::size_t count = 0;
    for (std::size_t k = 0; k < count_of_points; k += stride) count += std::abs(plane.height(point(k))) < tolerance;
    // The strict comparison keeps the earliest plane when two trials score the same.
    if (count > best_count) best_count = count, best = plane;
  }
  // Reached when no trial scored, for instance when all valid points lie on one line and each
  // triple was skipped.
  if (best_count == 0) throw std::invalid_argument("no background plane found in the frame");
  return best;
}

// The convex hull of the points' x and y (Andrew's monotone chain): the extremes along any
// direction are those of the hull, which a blob of a million pixels outlines in a few hundred.
std::vector<Eigen::Vector2d> hull_2d(const std::vector<Vec3>& points) {
  std::vector<Eigen::Vector2d> p;
  p.reserve(points.size());
  for (const Vec3& q : points) p.emplace_back(q.x(), q.y());
  // The chains below need the points ordered by x and then y; the turn test means nothing on
  // unsorted input.
  std::sort(p.begin(), p.end(), [](const auto& a, const auto& b) { return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y()); });
  if (p.size() < 3) return p;
  const auto cross = [](const Eigen::Vector2d& o, const Eigen::Vector2d& a, const Eigen::Vector2d& b) {
    return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
  };
  // A point enters each of the two chains at most once, so twice the input size is enough room.
  std::vector<Eigen::Vector2d> h(2 * p.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {  // lower chain
    while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  // Walks back from the last but one point. The bound k + 1 protects the end of the lower chain
  // from being popped, and the <= 0 test drops collinear and duplicate points as well as inward
  // turns.
  for (std::size_t i = p.size() - 1, lower = k + 1; i-- > 0;) {  // upper chain
    while (k >= lower && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  // The upper chain ends on the first point again, so the last entry is dropped. The corners of a
  // unit square leave k = 5 and a hull of 4.
  h.resize(k - 1);
  return h;
}

// The angle in (-pi/4, pi/4] of the smallest rectangle around the points' x and y.
double outline_yaw(const std::vector<Vec3>& all_points) {
  const std::vector<Eigen::Vector2d> points = hull_2d(all_points);
  double best_angle = 0, best_area = std::numeric_limits<double>::infinity();
  // A rectangle looks the same after a quarter turn, so 0 to 90 degrees is covered, in steps of
  // 0.25 degrees.
  for (int step = 0; step < 360; ++step) {
    const double angle = step * (std::numbers::pi / 2) / 360;
    const double cos_a = std::cos(angle), sin_a = std::sin(angle);
    double u0 = INFINITY, u1 = -INFINITY, v0 = INFINITY, v1 = -INFINITY;
    for (const Eigen::Vector2d& p : points) {
      const double u = cos_a * p.x() + sin_a * p.y(), v = -sin_a * p.x() + cos_a * p.y();
      u0 = std::min(u0, u), u1 = std::max(u1, u), v0 = std::min(v0, v), v1 = std::max(v1, v);
    }
    // The small margin stops rounding noise from replacing an earlier angle by a later one of
    // practically equal area.
    if ((u1 - u0) * (v1 - v0) < best_area - 1e-12) best_area = (u1 - u0) * (v1 - v0), best_angle = angle;
  }
  // Takes the equivalent angle nearest zero: 60 degrees becomes -30, which describes the same
  // rectangle with less turning.
  return best_angle > std::numbers::pi / 4 ? best_angle - std::numbers::pi / 2 : best_angle;
}

struct Blob {
  std::vector<std::size_t> pixels;
  bool touches_border = false;
};

// 4-connected groups of the marked pixels.
std::vector<Blob> blobs_of(const std::vector<char>& marked, std::uint32_t width, std::uint32_t height) {
  std::vector<char> seen(marked.size(), 0);
  std::vector<Blob> blobs;
  for (std::size_t start = 0; start < marked.size(); ++start) {
    if (!marked[start] || seen[start]) continue;
    Blob blob;
    std::vector<std::size_t> open{start};
    // Pixels are marked when pushed, not when popped. Otherwise one reached from two neighbours
    // would be listed twice and distort the blob's size, centre and median.
    seen[start] = 1;
    while (!open.empty()) {
      const std::size_t k = open.back();
      open.pop_back();
      blob.pixels.push_back(k);
      const std::size_t r = k / width, c = k % width;
      if (r == 0 || c == 0 || r + 1 == height || c + 1 == width) blob.touches_border = true;
      const auto visit = [&](std::size_t n) {
        if (marked[n] && !seen[n]) seen[n] = 1, open.push_back(n);
      };
      // These guards keep the index inside the image and stop it wrapping between rows: at width
      // 4, pixel 4 starts row 1, and its index minus 1 would be the end of row 0.
      if (r > 0) visit(k - width);
      if (r + 1 < height) visit(k + width);
      if (c > 0) visit(k - 1);
      if (c + 1 < width) visit(k + 1);
    }
    blobs.push_back(std::move(blob));
  }
  return blobs;
}

// Rotates, then translates. The bottom row of the matrix is ignored, so it is taken to be 0, 0, 0,
// 1.
Vec3 to_world(const geometry::Transform4& X_WC, const Vec3& p_C) {
  return X_WC.topLeftCorner<3, 3>() * p_C + X_WC.topRightCorner<3, 1>();
}

}  // namespace

DepthFrame read_depth_file(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height) {
  DepthFrame frame;
  if (file.extension() == ".png") {
    const peers::Image mm = peers::read_png(file);
    if (mm.channels != 1) throw std::runtime_error(file.string() + " is not a grey PNG of depths in millimetres");
    frame.width = mm.width, frame.height = mm.height;
    frame.depth.resize(mm.data.size());
    // A stored 0 stays 0.0 and is later dropped by valid(); 1250 becomes 1.25 m.
    for (std::size_t k = 0; k < mm.data.size(); ++k) frame.depth[k] = static_cast<float>(mm.data[k]) / 1000.0f;
    return frame;
  }
  if (width == 0 || height == 0)
    throw std::runtime_error(file.string() + " is a raw float32 depth file: its size must be given (--size WxH)");
  peers::check_frame_size(file.string() + " as a raw float32 depth file", width, height);
  const std::string bytes = peers::read_regular_file(file, peers::max_frame_pixels * 4);
  const std::size_t pixels = std::size_t{width} * height;
  // The memcpy below relies on this exact match; 640 x 480 needs 1228800 bytes.
  if (bytes.size() != pixels * 4)
    throw std::runtime_error(file.string() + " holds " + std::to_string(bytes.size()) + " bytes, not " +
                             std::to_string(pixels * 4) + " (" + std::to_string(width) + " x " + std::to_string(height) +
                             " float32 values)");
  // The file's bytes are copied without swapping, which is right only on a little-endian host, so
  // other hosts fail to compile.
  static_assert(std::endian::native == std::endian::little);
  frame.width = width, frame.height = height;
  frame.depth.resize(pixels);
  std::memcpy(frame.depth.data(), bytes.data(), bytes.size());
  return frame;
}

// Rows pair with fy and cy, columns with fx and cx, and both focal lengths must be non-zero. With
// fx = 500, cx = 320, c = 420 and z = 2, x is 2 * 100 / 500 = 0.4 m.
Vec3 back_project(const geometry::Mat3& K, double r, double c, double z) {
  return {z * (c - K(0, 2)) / K(0, 0), z * (r - K(1, 2)) / K(1, 1), z};
}

std::vector<Pick> find_picks(const DepthFrame& frame, const CameraModel& camera, const PickSettings& settings) {
  const std::size_t pixels = std::size_t{frame.width} * frame.height;
  if (frame.depth.size() != pixels)
    throw std::invalid_argument("the depth frame holds " + std::to_string(frame.depth.size()) + " values, not " +
                                std::to_string(frame.width) + " x " + std::to_string(frame.height));
  // Invalid pixels keep the zero vector as a filler that is not a measured point, which is why the
  // marking loop tests valid() again.
  std::vector<Vec3> world(pixels, Vec3::Zero());
  std::vector<std::size_t> valid_pixels;
  for (std::size_t k = 0; k < pixels; ++k) {
    if (!valid(frame.depth[k])) continue;
    world[k] = to_world(camera.X_WC, back_project(camera.K, double(k / frame.width), double(k % frame.width), frame.depth[k]));
    valid_pixels.push_back(k);
  }
  const Plane plane = background_plane(world, valid_pixels, camera.X_WC.topRightCorner<3, 1>());
  std::vector<char> raised(pixels, 0);
  for (std::size_t k = 0; k < pixels; ++k) raised[k] = valid(frame.depth[k]) && plane.height(world[k]) > settings.min_height;

  std::vector<Pick> picks;
  for (const Blob& blob : blobs_of(raised, frame.width, frame.height)) {
    // The clamp to 1 keeps a negative min_pixels from turning into a huge unsigned number that
    // would reject every blob.
    if (blob.touches_border || blob.pixels.size() < std::size_t(std::max(1, settings.min_pixels))) continue;
    double r = 0, c = 0;
    std::vector<float> depths;
    std::vector<Vec3> outline;
    for (const std::size_t k : blob.pixels) {
      r += double(k / frame.width), c += double(k % frame.width);
      depths.push_back(frame.depth[k]);
      outline.push_back(world[k]);
    }
    // The centre is a mean of pixel indices and may be fractional, so it has no depth reading of
    // its own; the blob's median is used instead.
    r /= double(blob.pixels.size()), c /= double(blob.pixels.size());
    // Only the middle element needs to be in place. With an even count this is the upper of the
    // two middle values: 0.50, 0.51, 0.52, 0.53 gives 0.52.
    std::nth_element(depths.begin(), depths.begin() + long(depths.size() / 2), depths.end());
    Pick pick;
    pick.pixels = blob.pixels.size();
    pick.depth = depths[depths.size() / 2];
    // The grasp depth is subtracted after the move to the world because it is measured along the
    // world's z, not the optical axis.
    pick.p_WP = to_world(camera.X_WC, back_project(camera.K, r, c, pick.depth)) - Vec3(0, 0, settings.grasp_depth);
    pick.yaw = outline_yaw(outline);
    const geometry::Transform4 X_WP =
        geometry::make_transform(pick.p_WP, geometry::matrix_from_euler(Vec3(0, 0, pick.yaw)));
    pick.X_CP = camera.X_WC.inverse() * X_WP;
    picks.push_back(pick);
  }
  // Stability leaves blobs of equal depth in scan order, so the result stays repeatable.
  std::stable_sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) { return a.depth < b.depth; });
  return picks;
}

}  // namespace vantorel::detect
