/*
 * Converts between calibration matrices and the nested lists that carry them. One direction builds
 * rows from a field of view or a pose; the other checks shape and finiteness while it fills an
 * Eigen matrix, so a caller gets either a complete, finite matrix or an exception.
 */
#include "objects/cameras/calibration.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "value/literal_writer.h"

namespace vantorel::cameras {
namespace {

// Callers test is_sequence() first, because whatever is not a list is read as a tuple here.
const std::vector<Value>& rows_or_items(const Value& v) {
  if (v.is_list()) return v.as_list();
  return v.as_tuple();
}

bool is_sequence(const Value& v) { return v.is_list() || v.is_tuple(); }

template <int N>
Eigen::Matrix<double, N, N> square_matrix(const Value& rows, const char* what) {
  const std::string expected = std::string(what) + " must be " + std::to_string(N) + " rows of " +
                               std::to_string(N) + " numbers, all finite";
  // A lambda, so that writing out the whole value is paid for only when a check fails.
  const auto fail = [&] { return std::invalid_argument(expected + ", not " + to_literal(rows)); };
  if (!is_sequence(rows) || rows_or_items(rows).size() != N) throw fail();
  Eigen::Matrix<double, N, N> m;
  for (int r = 0; r < N; ++r) {
    const Value& row = rows_or_items(rows)[static_cast<std::size_t>(r)];
    if (!is_sequence(row) || rows_or_items(row).size() != N) throw fail();
    for (int c = 0; c < N; ++c) {
      const Value& x = rows_or_items(row)[static_cast<std::size_t>(c)];
      if (!x.is_number() || !std::isfinite(x.as_number())) throw fail();
      m(r, c) = x.as_number();
    }
  }
  return m;
}

template <typename Matrix>
Value rows_value(const Matrix& m) {
  std::vector<Value> rows;
  for (int r = 0; r < m.rows(); ++r) {
    std::vector<Value> row;
    for (int c = 0; c < m.cols(); ++c) row.emplace_back(m(r, c));
    rows.push_back(Value::list(std::move(row)));
  }
  return Value::list(std::move(rows));
}

}  // namespace

Value intrinsics_value(double fov, double pixels_w, double pixels_h) {
  // For 1024 x 768 and a fov of pi/2, tan(fov / 2) is 1, so f = 384 and the centre is (512, 384).
  const double f = (pixels_h / 2) / std::tan(fov / 2);
  return Value::list({Value::list({f, 0.0, pixels_w / 2}), Value::list({0.0, f, pixels_h / 2}),
                      Value::list({0.0, 0.0, 1.0})});
}

Value extrinsics_value(const Eigen::Vector3d& pos, const Eigen::Vector3d& rot) {
  return rows_value(geometry::make_transform(pos, geometry::matrix_from_euler(rot)));
}

Eigen::Matrix3d matrix3_of(const Value& rows, const char* what) { return square_matrix<3>(rows, what); }

geometry::Transform4 matrix4_of(const Value& rows, const char* what) { return square_matrix<4>(rows, what); }

}  // namespace vantorel::cameras
