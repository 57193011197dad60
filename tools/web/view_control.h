#pragma once
// A page's moves of the view: turning, panning and zooming, the preset views, the view that the
// scene opened with, a fit to the cell, and turning the view onto an object.
#include <functional>
#include <string>

#include "value/value.h"
#include "web/object_list.h"
#include "web/server_channel.h"

namespace vantorel::web {

class ViewControl {
 public:
  // `changed` is called after every move.
  ViewControl(ServerChannel& channel, ObjectList& objects, std::function<void()> changed)
      : channel_(channel), objects_(objects), changed_(std::move(changed)) {}

  // The view as it is now becomes the one that show("default") goes back to.
  void remember_default();

  void rotate(double x, double y);
  void pan(double x, double y);
  void zoom(double f);
  // "default", "fit", or a preset: "front", "back", "top", "left", "right".
  void show(const std::string& name);
  // Turns the view onto the object's position, keeping distance and direction.
  void centre(const std::string& name);

 private:
  void act(const std::string& line);
  void look_at(const Record& view, const std::string& target);

  ServerChannel& channel_;
  ObjectList& objects_;
  std::function<void()> changed_;
  Value default_view_;
};

}  // namespace vantorel::web
