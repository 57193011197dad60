/*
 * Keeps the list of spawned bodies that the concrete sources fill through add_spawned(), and
 * clears them from the world on restore().
 */
#include "objects/sources/workpiece_source.h"

#include "engine/engine.h"
#include "scene/scene.h"

namespace vantorel {

void WorkpieceSource::restore() {
  ActiveObject::restore();
  engine::Engine& engine = scene.engine();
  for (int body : objs_) {
    // A body may have left the world by other means while its number stayed in the list.
    if (engine.has_body(body)) engine.remove_body(body);
  }
  objs_.clear();
}

const ops::OperationTable& WorkpieceSource::source_operations() {
  using Self = WorkpieceSource;
  using ops::Arguments;
  // The handlers call virtual methods, so this one table serves each derived source with its own
  // generate() and signal_generate().
  static const ops::OperationTable table = ops::OperationTable::extending(
      base_operations(),
      {
          ops::operation<Self>("generate", {}, [](Self& s, const Arguments&) { return s.generate(), Value(); }),
          ops::operation<Self>("get_workpiece_poses", {}, [](Self& s, const Arguments&) { return s.body_poses(s.objs_); }),
          ops::any_arguments_operation<Self>("signal_generate",
                                             [](Self& s, const Arguments&) { return s.signal_generate(), Value(); }),
      });
  return table;
}

}  // namespace vantorel
