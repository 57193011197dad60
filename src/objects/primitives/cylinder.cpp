/*
 * Generates the URDF of a single upright cylinder from a radius and a length, then passes its path
 * to the base class. Defaults enter the record before ActiveObject is constructed, so the
 * reported, stored and written numbers come from one completed record. Visual and collision
 * elements share the same origin and shape strings, which keeps what is seen and what collides
 * identical.
 */
#include "objects/primitives/cylinder.h"

#include "objects/primitives/model_file.h"
#include "objects/primitives/model_text.h"
#include "scene/scene.h"

namespace vantorel {
namespace {

std::string cylinder_urdf(const Value& radius, const Value& length) {
  // The shape is centred on its origin, so half the length lifts its bottom face to z 0. The
  // default integer length 1 is written as "1", while the computed half comes out as "0.5".
  const std::string half_height = computed_text(length.as_number() / 2, "half the cylinder length");
  const std::string origin = R"(<origin rpy="0 0 0" xyz="0 0 )" + half_height + R"("/>)";
  const std::string shape =
      R"(<cylinder length=")" + number_text(length) + R"(" radius=")" + number_text(radius) + R"("/>)";
  return ModelText()
      .line(0, R"(<?xml version="1.0" ?>)")
      .line(0, R"(<robot name="cylinder">)")
      .line(2, R"(<link name="base">)")
      .line(4, "<inertial>")
      .line(6, R"(<origin rpy="0 0 0" xyz="0 0 0"/>)")
      .line(6, R"(<mass value="1"/>)")
      .line(6, R"(<inertia ixx="0" ixy="0" ixz="0" iyy="0" iyz="0" izz="0"/>)")
      .line(4, "</inertial>")
      .line(4, "<visual>")
      .line(6, origin)
      .line(6, "<geometry>")
      .line(8, shape)
      .line(6, "</geometry>")
      .line(4, "</visual>")
      .line(4, "<collision>")
      .line(6, origin)
      .line(6, "<geometry>")
      .line(8, shape)
      .line(6, "</geometry>")
      .line(4, "</collision>")
      .line(2, "</link>")
      .line(0, "</robot>")
      .str();
}

}  // namespace

Value Cylinder::with_defaults(Value record) {
  Record& r = record.as_record();
  if (!r.contains("radius")) r.set("radius", 0.5);
  if (!r.contains("length")) r.set("length", 1);
  return record;
}

// The base is constructed before the members, so profile() already holds the defaults when they
// are read. A radius or length that is not a finite number throws here, before a model is written.
Cylinder::Cylinder(Scene& owner, Value record)
    : ActiveObject(owner, with_defaults(std::move(record))),
      radius_(model_number(profile(), "radius")),
      length_(model_number(profile(), "length")) {}

Value Cylinder::properties() const {
  Value p = ActiveObject::properties();
  p.as_record().set("radius", radius_);
  p.as_record().set("length", length_);
  return p;
}

void Cylinder::set_base(const std::string& new_base) {
  // Writing comes first because the base class loads the model from this same path.
  write_model_file(model_file_path(scene.data_dir, new_base), cylinder_urdf(radius_, length_));
  ActiveObject::set_base(new_base);
}

}  // namespace vantorel
