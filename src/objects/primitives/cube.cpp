/*
 * Turns a record's size into the text of a one-link URDF and has the base class load it. The
 * constructor fills in a missing size before ActiveObject receives the record, then keeps the
 * checked copy that model_vector3 returns. When the base is set, the text is built from that copy
 * and written before the base class goes on with the same path.
 */
#include "objects/primitives/cube.h"

#include "objects/primitives/model_file.h"
#include "objects/primitives/model_text.h"
#include "scene/scene.h"

namespace vantorel {
namespace {

std::string cube_urdf(const Value& size) {
  const auto& s = size.items();
  // A URDF box is centred on its origin, so the origin is raised by half the height: a z size of 1
  // gives "0.5" and puts the bottom face at z 0.
  const std::string half_height = computed_text(s[2].as_number() / 2, "half the cube height");
  const std::string origin = R"(<origin rpy="0 0 0" xyz="0 0 )" + half_height + R"("/>)";
  const std::string box =
      R"(<box size=")" + number_text(s[0]) + " " + number_text(s[1]) + " " + number_text(s[2]) + R"(" />)";
  return ModelText()
      .line(0, R"(<?xml version="1.0" ?>)")
      .line(0, R"(<robot name="box">)")
      .line(0, R"(<link name="base">)")
      .line(4, "<inertial>")
      .line(4, R"(<origin rpy="0 0 0" xyz="0 0 0"/>)")
      .line(4, R"(<mass value="10"/>)")
      .line(4, R"(<inertia ixx="0" ixy="0" ixz="0" iyy="0" iyz="0" izz="0"/>)")
      .line(4, "</inertial>")
      .line(4, "<visual>")
      .line(4, origin)
      .line(4, "<geometry>")
      .line(8, box)
      .line(4, "</geometry>")
      .line(4, "</visual>")
      .line(4, "<collision>")
      .line(4, origin)
      .line(4, "<geometry>")
      .line(8, box)
      .line(4, "</geometry>")
      .line(4, "</collision>")
      .line(0, "</link></robot>")
      .str();
}

}  // namespace

Value Cube::with_defaults(Value record) {
  Record& r = record.as_record();
  if (!r.contains("size")) r.set("size", Value::list({1, 1, 1}));
  return record;
}

Cube::Cube(Scene& owner, Value record)
    : ActiveObject(owner, with_defaults(std::move(record))), size_(model_vector3(profile(), "size")) {}

Value Cube::properties() const {
  Value p = ActiveObject::properties();
  // The report gets its own list, so a caller that edits it cannot change the size later written
  // to the model.
  p.as_record().set("size", size_.deep_copy());
  return p;
}

void Cube::set_base(const std::string& new_base) {
  // The file has to be on disk before the base class loads it; a refused path or a failed write
  // throws here, and the base call is then skipped.
  write_model_file(model_file_path(scene.data_dir, new_base), cube_urdf(size_));
  ActiveObject::set_base(new_base);
}

}  // namespace vantorel
