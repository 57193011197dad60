#include "engine/render/mesh_data.h"

#include <cmath>

namespace vantorel::render {
namespace {

constexpr float kPi = 3.14159265358979323846f;

// A grid of (slices+1) x (stacks+1) vertices on a surface of revolution about z. profile(t) gives the
// radius, height and the profile normal (radial, z) for t in [0, 1] from bottom to top.
template <typename Profile>
void add_revolution(MeshData& m, int slices, int stacks, Profile profile) {
  const std::uint32_t base = m.vertex_count();
  for (int j = 0; j <= stacks; ++j) {
    const float t = float(j) / float(stacks);
    float r, z, nr, nz;
    profile(t, r, z, nr, nz);
    for (int i = 0; i <= slices; ++i) {
      const float a = 2 * kPi * float(i) / float(slices);
      const float c = std::cos(a), s = std::sin(a);
      m.add_vertex(r * c, r * s, z, nr * c, nr * s, nz, float(i) / float(slices), t);
    }
  }
  const std::uint32_t row = std::uint32_t(slices + 1);
  for (int j = 0; j < stacks; ++j)
    for (int i = 0; i < slices; ++i) {
      const std::uint32_t a = base + std::uint32_t(j) * row + std::uint32_t(i), b = a + 1, c = a + row, d = c + 1;
      m.indices.insert(m.indices.end(), {a, b, d, a, d, c});
    }
}

void add_disc(MeshData& m, int slices, float z, float nz) {
  const std::uint32_t centre = m.vertex_count();
  m.add_vertex(0, 0, z, 0, 0, nz, 0.5f, 0.5f);
  for (int i = 0; i <= slices; ++i) {
    const float a = 2 * kPi * float(i) / float(slices);
    m.add_vertex(std::cos(a), std::sin(a), z, 0, 0, nz, 0.5f + 0.5f * std::cos(a), 0.5f + 0.5f * std::sin(a));
  }
  for (int i = 0; i < slices; ++i) {
    const std::uint32_t a = centre + 1 + std::uint32_t(i), b = a + 1;
    if (nz > 0)
      m.indices.insert(m.indices.end(), {centre, a, b});
    else
      m.indices.insert(m.indices.end(), {centre, b, a});
  }
}

}  // namespace

void MeshData::add_vertex(float x, float y, float z, float nx, float ny, float nz, float u, float v) {
  // One value at a time: inserting the initialiser list whole makes GCC 12 warn of a write past
  // the grown buffer (-Wstringop-overflow) that cannot happen.
  for (const float value : {x, y, z, nx, ny, nz, u, v}) vertices.push_back(value);
}

MeshData make_box() {
  MeshData m;
  // Each face: its normal axis n and two in-plane axes u, v with u x v along the outward normal.
  const int faces[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {1, 0, 2}, {2, 1, 0}};
  for (int f = 0; f < 6; ++f) {
    const float sign = f < 3 ? 1.0f : -1.0f;
    const int n = faces[f][0], u = faces[f][1], v = faces[f][2];
    const std::uint32_t base = m.vertex_count();
    for (int k = 0; k < 4; ++k) {
      const float su = (k == 1 || k == 2) ? 0.5f : -0.5f, sv = k >= 2 ? 0.5f : -0.5f;
      float p[3], nrm[3] = {0, 0, 0};
      p[n] = 0.5f * sign;
      p[u] = su;
      p[v] = sv;
      nrm[n] = sign;
      m.add_vertex(p[0], p[1], p[2], nrm[0], nrm[1], nrm[2], su + 0.5f, sv + 0.5f);
    }
    m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  }
  return m;
}

MeshData make_sphere(int slices, int stacks) {
  MeshData m;
  add_revolution(m, slices, stacks, [](float t, float& r, float& z, float& nr, float& nz) {
    const float polar = kPi * (t - 0.5f);
    r = nr = std::cos(polar);
    z = nz = std::sin(polar);
  });
  return m;
}

MeshData make_cylinder(int slices) {
  MeshData m;
  add_revolution(m, slices, 1, [](float t, float& r, float& z, float& nr, float& nz) {
    r = nr = 1;
    z = t - 0.5f;
    nz = 0;
  });
  add_disc(m, slices, 0.5f, 1);
  add_disc(m, slices, -0.5f, -1);
  return m;
}

MeshData make_capsule(float radius, float length, int slices, int stacks) {
  MeshData m;
  const int half = stacks / 2 > 0 ? stacks / 2 : 1;
  // Bottom cap, side, top cap as one profile: polar angle from -90 to 0 degrees, a straight part, 0 to 90.
  add_revolution(m, slices, 2 * half + 1, [&](float t, float& r, float& z, float& nr, float& nz) {
    const int j = int(std::lround(t * float(2 * half + 1)));
    const bool top = j > half;
    const float polar = kPi / 2 * (top ? float(j - half - 1) / float(half) : float(j - half) / float(half));
    nr = std::cos(polar);
    nz = std::sin(polar);
    r = radius * nr;
    z = radius * nz + (top ? length / 2 : -length / 2);
  });
  return m;
}

MeshData make_plane(float half_size, float metres_per_repeat) {
  MeshData m;
  const float uv = 2 * half_size / metres_per_repeat;
  m.add_vertex(-half_size, -half_size, 0, 0, 0, 1, 0, 0);
  m.add_vertex(half_size, -half_size, 0, 0, 0, 1, uv, 0);
  m.add_vertex(half_size, half_size, 0, 0, 0, 1, uv, uv);
  m.add_vertex(-half_size, half_size, 0, 0, 0, 1, 0, uv);
  m.indices = {0, 1, 2, 0, 2, 3};
  return m;
}

}  // namespace vantorel::render
