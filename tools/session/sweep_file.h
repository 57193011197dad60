#pragma once
// A sweep file: which scene to run, with which seeds and variants, which workpieces to follow,
// the goal region they must end in and how much simulated time a run may take. It lies beside
// the scene, and relative paths in it are relative to its own folder.
#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "value/value.h"

namespace vantorel::session {

class SweepFileError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// An axis-aligned box of the world frame; a workpiece is in it when its origin is.
struct Goal {
  std::array<double, 3> center{};
  std::array<double, 3> size{};
  bool contains(double x, double y, double z) const;
};

// Values of the scene file set before a run: "<object name>.<record key>" to the new value.
struct Variant {
  std::string name;
  std::vector<std::pair<std::string, Value>> set;
};

// Bodies spawned by placers or stackers (named "<source>[<index>]"), and named scene objects.
struct Workpieces {
  std::vector<std::string> sources;
  std::vector<std::string> objects;
};

struct SweepFile {
  std::filesystem::path path;   // the sweep file itself, absolute
  std::filesystem::path scene;  // absolute
  std::filesystem::path data;   // absolute
  std::vector<int> seeds;
  double limit = 0;   // simulated seconds a run may take
  double settle = 0;  // simulated seconds run after the end before the workpieces are read
  Workpieces workpieces;
  Goal goal;
  std::vector<Variant> variants;  // at least one; a file without variants has one named "default"
  Value scene_record;             // the scene file as read

  const Variant& variant(const std::string& name) const;
};

// Reads and checks a sweep file and the scene it names. Throws SweepFileError naming the file
// and the key at fault, with the bad value.
SweepFile load_sweep_file(const std::filesystem::path& path);

// The scene file's record with the variant's values set.
Value variant_scene(const SweepFile& sweep, const Variant& variant);

// The most runs (pairs of a variant and a seed) one sweep plans: a sweep's bookkeeping stays in
// memory, and a longer study is split into sweeps (--seeds, --variant).
constexpr std::size_t kMaxRuns = 100'000;

// "1-100", "7" or "1-5,9,12-14": the seeds in the given order, each once. Throws naming the text,
// also for more than kMaxRuns seeds, which it counts before it makes the list.
std::vector<int> parse_seeds(const std::string& text);

}  // namespace vantorel::session
