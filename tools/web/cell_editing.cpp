/*
 * Turns the edits that pages ask for into calls on the server and keeps track of the selected
 * object. Changes to an existing object go through edit(), which refreshes the object list, makes
 * the change, refreshes again and repeats the selection so that the pages get the new record.
 * pick() and add() start from a ray at the cursor instead. selected_ is empty when nothing is
 * selected, and pages learn of it by a "selected" message.
 */
#include "web/cell_editing.h"

#include <stdexcept>

namespace vantorel::web {
namespace {

struct Shape {
  const char* name;
  const char* arguments;  // after the position
};

constexpr Shape kShapes[] = {
    {"cube", "[0, 0, 0], [0.05, 0.05, 0.05]"},
    {"cylinder", "[0, 0, 0], 0.025, 0.06"},
    {"box", "[0, 0, 0], [0.12, 0.12, 0.06], 0.05"},
};

const Shape& shape_named(const std::string& name) {
  for (const Shape& shape : kShapes) {
    if (name == shape.name) return shape;
  }
  throw std::invalid_argument("shape must be 'cube', 'cylinder' or 'box', got " + literal(Value(name)));
}

std::string ray_line(double x, double y) { return "editor.ray(" + literal(Value(x)) + ", " + literal(Value(y)) + ")"; }

std::string name_of(const Value& hit) {
  const Value* name = hit.is_record() ? hit.as_record().find("name") : nullptr;
  return name && name->is_string() ? name->as_string() : "";
}

}  // namespace

CellEditing::CellEditing(ServerChannel& channel, const PageHub& pages, ObjectList& objects, std::function<void()> changed,
                         Guard guard)
    : channel_(channel), pages_(pages), objects_(objects), changed_(std::move(changed)), guard_(std::move(guard)) {}

void CellEditing::act(const std::string& line) {
  channel_.call(line);
  changed_();
}

void CellEditing::select(const std::string& name) {
  // Called for its check alone: an unknown name is refused here, before the server is asked and
  // before selected_ changes.
  objects_.record(name);
  const Value record = channel_.call("editor.select(" + literal(Value(name)) + ")").json;
  selected_ = name;
  Value m = page_message("selected");
  m.as_record().set("name", Value(name));
  m.as_record().set("record", record);
  pages_.broadcast(m);
}

void CellEditing::select_none(const Value* pos) {
  selected_.clear();
  Value m = page_message("selected");
  m.as_record().set("name", Value(""));
  if (pos) m.as_record().set("pos", *pos);
  pages_.broadcast(m);
}

void CellEditing::pick(double x, double y) {
  const Value hit = channel_.call(ray_line(x, y)).json;
  changed_();  // the ray is drawn into the world
  const std::string name = name_of(hit);
  if (!name.empty()) {
    // The hit may be newer than the list, so the list is read again before the name is looked up.
    // A name still not in it counts as a bare position.
    objects_.refresh();
    if (objects_.contains(name)) return select(name);
  }
  const Value pos = hit.as_record().get("pos", Value());
  select_none(&pos);
}

void CellEditing::add(const std::string& shape_name, double x, double y) {
  const Shape& shape = shape_named(shape_name);
  const Value hit = channel_.call(ray_line(x, y)).json;
  const List& pos = hit.as_record().at("pos").as_list();
  Vec3 at{pos.at(0).as_number(), pos.at(1).as_number(), pos.at(2).as_number()};
  // A position of all zeros is taken as a ray that hit nothing.
  if (at == Vec3{0, 0, 0}) throw std::invalid_argument("nothing under the cursor to put the " + shape_name + " on");
  // Lifts the shape a little off the surface: a hit at height 0.4 places it at 0.401.
  at[2] += 0.001;
  // shape_named() has let only three names through, so this calls add_cube, add_cylinder or
  // add_box.
  const Value added = channel_.call("editor.add_" + shape_name + "(" + literal(at) + ", " + shape.arguments + ")").json;
  changed_();
  if (!added.is_record() || added.as_record().empty()) throw std::runtime_error("the server could not add the " + shape_name);
  objects_.refresh();
  select(added.as_record().at("name").as_string());
}

void CellEditing::set_pos(const std::string& name, const Vec3& pos) {
  edit(name, [&] { act(object_path(name) + ".set_pos(" + literal(pos) + ")"); });
}

void CellEditing::set_rot(const std::string& name, const Vec3& rot) {
  edit(name, [&] { act(object_path(name) + ".set_rot(" + literal(rot) + ")"); });
}

void CellEditing::rename(const std::string& name, const std::string& new_name) {
  edit(name, [&] {
    if (objects_.contains(new_name)) throw std::invalid_argument("an object named " + literal(Value(new_name)) + " exists already");
    // The guard comes before the call, so that a throw from it leaves the object as it was.
    guard_(name);
    act("editor.rename(" + literal(Value(name)) + ", " + literal(Value(new_name)) + ")");
    // Must follow the new name, as edit() selects selected_ again after refreshing the list, where
    // the old name is gone.
    if (selected_ == name) selected_ = new_name;
  });
}

void CellEditing::remove(const std::string& name) {
  edit(name, [&] {
    guard_(name);
    act("editor.remove(" + literal(Value(name)) + ")");
    // Clears selected_, so edit() does not try to select the removed object.
    if (selected_ == name) select_none(nullptr);
  });
}

// A change of the object `name` as the list stands now; then the list and the selection again.
void CellEditing::edit(const std::string& name, const std::function<void()>& change) {
  objects_.refresh();
  objects_.record(name);
  change();
  objects_.refresh();
  if (!selected_.empty()) select(selected_);
}

}  // namespace vantorel::web
