/*
 * Generates the model of an open-topped box, a URDF and an OBJ mesh, from a size and a wall
 * thickness. The constructor fills in missing keys and reads both values from the profile;
 * set_base later writes the two files from them and then hands over to the base class. In the mesh
 * only the vertex coordinates depend on the box; texture coordinates, normals and faces are fixed
 * tables tied together by position.
 */
#include "objects/primitives/box.h"

#include <array>
#include <string_view>

#include "objects/primitives/model_file.h"
#include "objects/primitives/model_text.h"
#include "scene/scene.h"

namespace vantorel {
namespace {

// Corner coordinates as factors of the extent: outer faces at +-O, inner floor at -I, rim at +O.
enum class Factor { minus_outer, minus_inner, inner, outer };

using enum Factor;
// The faces refer to these rows by position, counted from 1, so reordering them would scramble the
// mesh. Rows 1, 3, 5 and 7 are the outer bottom, 9 to 12 the outer top, 2, 4, 6 and 8 the inner
// edge of the rim, and 13 to 16 the inner floor.
constexpr std::array<std::array<Factor, 3>, 16> corners{{
    {minus_outer, minus_outer, minus_outer},
    {minus_inner, minus_inner, outer},
    {minus_outer, outer, minus_outer},
    {minus_inner, inner, outer},
    {outer, minus_outer, minus_outer},
    {inner, minus_inner, outer},
    {outer, outer, minus_outer},
    {inner, inner, outer},
    {minus_outer, minus_outer, outer},
    {minus_outer, outer, outer},
    {outer, outer, outer},
    {outer, minus_outer, outer},
    {minus_inner, minus_inner, minus_inner},
    {minus_inner, inner, minus_inner},
    {inner, inner, minus_inner},
    {inner, minus_inner, minus_inner},
}};

// Some entries repeat, such as the 14th and 15th. They have to stay, because removing one would
// shift the numbers that the faces use.
constexpr std::array<std::string_view, 22> texture_lines{
    "vt 0.375000 0.000000", "vt 0.625000 0.000000", "vt 0.625000 0.250000", "vt 0.375000 0.250000",
    "vt 0.625000 0.500000", "vt 0.375000 0.500000", "vt 0.625000 0.750000", "vt 0.375000 0.750000",
    "vt 0.625000 1.000000", "vt 0.375000 1.000000", "vt 0.125000 0.500000", "vt 0.125000 0.750000",
    "vt 0.640398 0.734602", "vt 0.640398 0.515398", "vt 0.640398 0.515398", "vt 0.640398 0.734602",
    "vt 0.859602 0.734602", "vt 0.859602 0.515398", "vt 0.875000 0.500000", "vt 0.875000 0.750000",
    "vt 0.859602 0.515398", "vt 0.859602 0.734602"};

// The same normals serve every size, since stretching the box along its axes leaves each wall
// facing the same way.
constexpr std::array<std::string_view, 9> normal_lines{
    "vn -1.0000 0.0000 0.0000", "vn 0.0000 1.0000 0.0000",  "vn 1.0000 0.0000 0.0000",
    "vn 0.0000 -1.0000 0.0000", "vn 0.0000 0.0000 -1.0000", "vn -0.9999 -0.0130 0.0000",
    "vn 0.0000 0.0000 1.0000",  "vn 1.0000 -0.0066 0.0061", "vn 0.0065 1.0000 0.0062"};

// Outer walls and bottom, the inner walls, the rim and the inner floor.
constexpr std::array<std::string_view, 14> face_lines{
    "f 1/1/1 9/2/1 10/3/1 3/4/1",      "f 3/4/2 10/3/2 11/5/2 7/6/2",       "f 7/6/3 11/5/3 12/7/3 5/8/3",
    "f 5/8/4 12/7/4 9/9/4 1/10/4",     "f 3/11/5 7/6/5 5/8/5 1/12/5",       "f 6/13/6 8/14/6 15/15/6 16/16/6",
    "f 2/17/7 4/18/7 10/19/7 9/20/7",  "f 4/18/7 8/14/7 11/5/7 10/19/7",    "f 8/14/7 6/13/7 12/7/7 11/5/7",
    "f 6/13/7 2/17/7 9/20/7 12/7/7",   "f 15/15/7 14/21/7 13/22/7 16/16/7", "f 4/18/8 2/17/8 13/22/8 14/21/8",
    "f 2/17/9 6/13/9 16/16/9 13/22/9", "f 8/14/4 4/18/4 14/21/4 15/15/4"};

std::string box_urdf(const Value& size) {
  // The mesh is centred on its own origin, so raising it by half its height puts the underside at
  // z = 0 of the link. A box of height 2 is raised by 1. Visual and collision share this origin
  // and so stay aligned.
  const std::string half_height = computed_text(0.5 * size.items()[2].as_number(), "half the box height");
  const std::string origin = R"(<origin rpy="0 0 0" xyz="0 0 )" + half_height + R"("/>)";
  const std::string_view mesh = R"(<mesh filename="box.urdf.obj" scale="1 1 1"/>)";
  return ModelText()
      .line(0, R"(<?xml version="1.0" ?>)")
      .line(0, R"(<robot name="box">)")
      .line(2, R"(<link name="base">)")
      .line(4, "<inertial>")
      .line(6, R"(<origin rpy="0 0 0" xyz="0 0 0"/>)")
      .line(6, R"(<mass value=".1"/>)")
      .line(6, R"(<inertia ixx="0" ixy="0" ixz="0" iyy="0" iyz="0" izz="0"/>)")
      .line(4, "</inertial>")
      .line(4, "<visual>")
      .line(6, origin)
      .line(6, "<geometry>")
      .line(8, mesh)
      .line(6, "</geometry>")
      .line(4, "</visual>")
      .line(4, "<collision>")
      .line(6, origin)
      .line(6, "<geometry>")
      .line(8, mesh)
      .line(6, "</geometry>")
      .line(4, "</collision>")
      .line(2, "</link>")
      .line(0, "</robot>")
      .str();
}

// "v x y z"; a minus is the character "-" written before the text of the product.
std::string vertex_line(const std::array<Factor, 3>& corner, const Value& size, double inner_factor) {
  std::string text = "v";
  for (std::size_t k = 0; k < 3; ++k) {
    const Factor f = corner[k];
    // The outer faces lie at half the extent on either side of the centre; the inner ones use the
    // factor that box_obj derives from the thickness.
    const double factor = (f == inner || f == minus_inner) ? inner_factor : 0.5;
    const bool minus = f == minus_inner || f == minus_outer;
    text += minus ? " -" : " ";
    text += computed_text(factor * size.items()[k].as_number(), "a box vertex coordinate");
  }
  return text;
}

std::string box_obj(const Value& size, const Value& thickness) {
  // Thickness is a fraction of each side, not a length. With 0.1 the factor is 0.4, so a box of 1
  // x 1 x 2 gets side walls 0.1 thick and a floor 0.2 thick, from z = -1 to -0.8.
  const double inner_factor = 0.5 - thickness.as_number();
  ModelText obj;
  obj.line(0, "mtllib box.mtl").line(0, "o \u7acb\u65b9\u4f53.007_\u7acb\u65b9\u4f53.005");
  // OBJ numbers its v, vt and vn lines separately, each from 1, so every table is written whole
  // and in its own order.
  for (const auto& corner : corners) obj.line(0, vertex_line(corner, size, inner_factor));
  for (std::string_view t : texture_lines) obj.line(0, t);
  for (std::string_view n : normal_lines) obj.line(0, n);
  obj.line(0, "usemtl None").line(0, "s off");
  for (std::string_view f : face_lines) obj.line(0, f);
  return obj.str();
}

}  // namespace

// Fills in only keys that are absent; a value already present is kept as it is and is first read
// in the constructor.
Value Box::with_defaults(Value record) {
  Record& r = record.as_record();
  if (!r.contains("size")) r.set("size", Value::list({1, 1, 1}));
  if (!r.contains("thickness")) r.set("thickness", 0.01);
  return record;
}

// The base class is initialised first, so profile() already holds the defaults when size_ and
// thickness_ are read from it.
Box::Box(Scene& owner, Value record)
    : ActiveObject(owner, with_defaults(std::move(record))),
      size_(model_vector3(profile(), "size")),
      thickness_(model_number(profile(), "thickness")) {}

// The size is copied deeply so that editing the returned record cannot change the box.
Value Box::properties() const {
  Value p = ActiveObject::properties();
  p.as_record().set("size", size_.deep_copy());
  p.as_record().set("thickness", thickness_);
  return p;
}

// Both paths are worked out before anything is written, so an exception over either one leaves the
// files untouched. The base class comes last and finds both files in place; if a write throws, it
// is not called, though the URDF may already have been replaced.
void Box::set_base(const std::string& new_base) {
  const auto urdf_file = model_file_path(scene.data_dir, new_base);
  const auto mesh_file = model_file_path(scene.data_dir, new_base + ".obj");
  write_model_file(urdf_file, box_urdf(size_));
  write_model_file(mesh_file, box_obj(size_, thickness_));
  ActiveObject::set_base(new_base);
}

}  // namespace vantorel
