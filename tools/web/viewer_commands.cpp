/*
 * Builds the table that ties each message name to the fields it carries and to a lambda that
 * passes them on to one part of the bridge. The lambdas hold no logic of their own. They read the
 * fields back by the names declared in the same entry, so a field renamed in one place must be
 * renamed in the other. Only the frame entry uses the page that sent the message.
 */
#include "web/viewer_commands.h"

namespace vantorel::web {

PageCommandTable viewer_commands(const ViewerParts& parts) {
  using F = PageField;
  using A = const PageArguments&;
  // The lambdas capture this copy, so the caller's struct may be a temporary. Its members are
  // references, so the parts themselves must outlive the returned table.
  const ViewerParts p = parts;
  return {
      {"frame", {}, [p](PageLink& page, A) { p.frames.want(page); }},

      {"rotate", {F::number("x", -3600, 3600), F::number("y", -3600, 3600)},
       [p](PageLink&, A a) { p.view.rotate(a.number("x"), a.number("y")); }},
      {"pan", {F::number("x", -100000, 100000), F::number("y", -100000, 100000)},
       [p](PageLink&, A a) { p.view.pan(a.number("x"), a.number("y")); }},
      {"zoom", {F::number("f", 0.05, 20)}, [p](PageLink&, A a) { p.view.zoom(a.number("f")); }},
      {"view", {F::text("name")}, [p](PageLink&, A a) { p.view.show(a.text("name")); }},
      {"centre", {F::text("name")}, [p](PageLink&, A a) { p.view.centre(a.text("name")); }},

      {"pick", {F::number("x", 0, 1), F::number("y", 0, 1)}, [p](PageLink&, A a) { p.editing.pick(a.number("x"), a.number("y")); }},
      {"select", {F::text("name")}, [p](PageLink&, A a) { p.editing.select(a.text("name")); }},
      {"add", {F::text("shape"), F::number("x", 0, 1), F::number("y", 0, 1)},
       [p](PageLink&, A a) { p.editing.add(a.text("shape"), a.number("x"), a.number("y")); }},
      {"set_pos", {F::text("name"), F::vec3("pos", -1000, 1000)},
       [p](PageLink&, A a) { p.editing.set_pos(a.text("name"), a.vec3("pos")); }},
      {"set_rot", {F::text("name"), F::vec3("rot", -100, 100)},
       [p](PageLink&, A a) { p.editing.set_rot(a.text("name"), a.vec3("rot")); }},
      {"rename", {F::text("name"), F::new_name("new_name")},
       [p](PageLink&, A a) { p.editing.rename(a.text("name"), a.text("new_name")); }},
      {"remove", {F::text("name")}, [p](PageLink&, A a) { p.editing.remove(a.text("name")); }},

      {"workflow", {F::text("action")}, [p](PageLink&, A a) { p.workflow.act(a.text("action")); }},
      {"capture", {F::text("name")}, [p](PageLink&, A a) { p.cameras.capture(a.text("name")); }},
  };
}

}  // namespace vantorel::web
