/*
 * Turns view requests into call lines on the server channel. Those that move the view go through
 * act(), which calls changed_ once the call has returned and not when it throws.
 * remember_default() has to run before show("default") can use the stored view.
 */
#include "web/view_control.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "web/page_commands.h"

namespace vantorel::web {
namespace {

constexpr std::array<std::string_view, 5> kPresets = {"front", "back", "top", "left", "right"};

std::string pair(double x, double y) { return literal(Value(x)) + ", " + literal(Value(y)); }

}  // namespace

void ViewControl::act(const std::string& line) {
  channel_.call(line);
  changed_();
}

void ViewControl::remember_default() { default_view_ = channel_.call("scene.get_view()").json; }

void ViewControl::rotate(double x, double y) { act("scene.rotate(" + pair(x, y) + ")"); }

void ViewControl::pan(double x, double y) { act("scene.pan(" + pair(x, y) + ")"); }

void ViewControl::zoom(double f) { act("scene.zoom(" + literal(Value(f)) + ")"); }

// `target` goes into the line as it stands, so callers pass text from literal().
void ViewControl::look_at(const Record& view, const std::string& target) {
  act("scene.set_view(" + literal(view.at("distance")) + ", " + literal(view.at("yaw")) + ", " + literal(view.at("pitch")) +
      ", " + target + ")");
}

void ViewControl::show(const std::string& name) {
  if (name == "default") {
    const Record& v = default_view_.as_record();
    look_at(v, literal(v.at("target")));
  } else if (name == "fit") {
    if (objects_.empty()) throw std::invalid_argument("the scene lists no object to fit the view to");
    act("scene.fit_view()");
  } else if (std::find(kPresets.begin(), kPresets.end(), name) != kPresets.end()) {
    // The name becomes part of the method name unquoted, which works only for the listed presets:
    // "top" gives scene.rotate_top().
    act("scene.rotate_" + name + "()");
  } else {
    throw std::invalid_argument("unknown view " + literal(Value(name)));
  }
}

// Moves only the target: distance, yaw and pitch are read back from the current view.
void ViewControl::centre(const std::string& name) {
  objects_.refresh();
  const Value pos = objects_.record(name).get("pos", Value());
  const Value view = channel_.call("scene.get_view()").json;
  // The one-key record lets finite_vec3() check the position and name "pos" when it is refused.
  look_at(view.as_record(), literal(finite_vec3(Record{{"pos", pos}}, "pos", -1e6, 1e6)));
}

}  // namespace vantorel::web
