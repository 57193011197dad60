#pragma once
// What the scene's bookkeeping knows of a scene object: its name and body id for the registry,
// the tick's update and restore, and the records it lists and saves.
#include <string>

#include "ops/signal_target.h"
#include "value/value.h"

namespace vantorel {

class SceneObject : public ops::SignalTarget {
 public:
  virtual Value properties() const = 0;
  // One physics step's worth of the object's own work.
  virtual void update(double dt) = 0;
  virtual void restore() = 0;
  // True while the passing of time would change the object: queued steps, a tool that acts, a
  // wait on a peer. The command loop waits for input only when no object wants time.
  virtual bool wants_time() const { return false; }
  // Throws when `new_name` cannot name this object: kinds that make a file path from their name
  // refuse names that would lead out of its folder.
  virtual void check_name(const std::string& new_name) const { (void)new_name; }

  std::string name;
  int id = -1;    // the engine body id; -1 while the object has no body
  Value profile;  // the construction record; the scene save replaces it by properties()
};

}  // namespace vantorel
