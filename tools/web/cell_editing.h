#pragma once
// A page's edits of the cell through the server's editor: picking and selecting objects, adding a
// shape where the page was clicked, moving, turning, renaming and removing objects. An edit checks
// its object against the list as it stands at that moment and reads the list again afterwards; the
// selection is the same for every page.
#include <functional>
#include <string>

#include "web/object_list.h"
#include "web/page_commands.h"
#include "web/page_hub.h"
#include "web/server_channel.h"

namespace vantorel::web {

class CellEditing {
 public:
  // Throws when the object of that name may not be renamed or removed now.
  using Guard = std::function<void(const std::string& name)>;

  // `changed` is called after every call that may change what the view shows.
  CellEditing(ServerChannel& channel, const PageHub& pages, ObjectList& objects, std::function<void()> changed, Guard guard);

  void select(const std::string& name);
  // Casts the editor's ray at (x, y) of the view (0 to 1 each) and selects what it hits.
  void pick(double x, double y);
  // Puts a "cube", "cylinder" or "box" on what lies under (x, y) of the view and selects it.
  void add(const std::string& shape, double x, double y);
  void set_pos(const std::string& name, const Vec3& pos);
  void set_rot(const std::string& name, const Vec3& rot);
  void rename(const std::string& name, const std::string& new_name);
  void remove(const std::string& name);

  const std::string& selected() const { return selected_; }

 private:
  void act(const std::string& line);
  void edit(const std::string& name, const std::function<void()>& change);
  // Tells the pages that nothing is selected, with where the ray hit when it was a pick.
  void select_none(const Value* pos);

  ServerChannel& channel_;
  const PageHub& pages_;
  ObjectList& objects_;
  std::function<void()> changed_;
  Guard guard_;
  std::string selected_;
};

}  // namespace vantorel::web
