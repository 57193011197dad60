#pragma once
// The scene file: loaded through the kind factory at start, written back by save, and the
// records that the client reads.
#include <string>

#include "value/value.h"

namespace vantorel {

class Scene;
class Viewport;

class SceneFile {
 public:
  // The largest scene file that load reads.
  static constexpr std::size_t max_file_bytes = 64u << 20;

  SceneFile(Scene& scene, Viewport& viewport) : scene_(scene), viewport_(viewport) {}

  // Builds every object of the file at `path` and frames the view on them; an empty path loads nothing.
  // Stops between two objects, the scene half built, once the scene's stop signal is set.
  void load(const std::string& path);
  // Writes the live state over the scene file: a complete new file, then renamed over the old one.
  void save();
  Value get_profile() const;
  // Every listed object's record, by name.
  Value get_active_obj_properties() const;

 private:
  Scene& scene_;
  Viewport& viewport_;
};

}  // namespace vantorel
