#pragma once
// The scene file: loaded through the kind factory at start, written back by save, and the
// records that the client reads.
#include <stdexcept>
#include <string>

#include "value/value.h"

namespace vantorel {

class Scene;
class Viewport;

// A save that wrote nothing: the scene file and the scene record are as they were.
class SaveFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SceneFile {
 public:
  // The largest scene file that load reads.
  static constexpr std::size_t max_file_bytes = 64u << 20;

  SceneFile(Scene& scene, Viewport& viewport) : scene_(scene), viewport_(viewport) {}

  // Builds every object of the file at `path` and frames the view on them; an empty path loads nothing.
  // Stops between two objects, the scene half built, once the scene's stop signal is set.
  void load(const std::string& path);
  // Writes the live state over the scene file: a complete new file, then renamed over the old one.
  // A scene that would not load again (larger than max_file_bytes, or holding a value JSON cannot
  // write) and a failed write throw SaveFailed before the file or the scene record change.
  void save();
  Value get_profile() const;
  // Every listed object's record, by name.
  Value get_active_obj_properties() const;

 private:
  Scene& scene_;
  Viewport& viewport_;
};

}  // namespace vantorel
