#pragma once
// The robot's merged model: an arm URDF with an optional tool URDF grafted onto its last link,
// written as one URDF file that the engine loads as one body.
#include <filesystem>
#include <string>
#include <vector>

namespace vantorel::robot {

// A tool joint that follows another: (driving joint, the joint holding the mimic element, ratio).
struct GearTriple {
  std::string driving;
  std::string mimicking;
  int multiplier = 1;
  bool operator==(const GearTriple&) const = default;
};

struct MergedModel {
  std::string urdf;          // the arm's robot element after the graft, without an XML declaration
  std::string tool_kind;     // the tool's robot kind attribute; "" without a tool
  std::vector<GearTriple> gears;
  int arm_link_count = 0;    // links of the arm file itself, its root link included
};

// `relative` below `data_dir`; an absolute path is used unchanged.
std::filesystem::path data_file(const std::filesystem::path& data_dir, const std::string& relative);

// Reads the arm at `arm` and, unless `tool` is empty, the tool at `tool` (both relative to
// `data_dir`), rewrites mesh file names to full paths and grafts the tool onto the arm's last
// link. Throws std::runtime_error naming the file and what is wrong with it.
MergedModel merge_robot_model(const std::filesystem::path& data_dir, const std::string& arm, const std::string& tool);

// Writes the model to a new uniquely named file vantorel-robot-*.urdf in `dir` and answers its path.
std::filesystem::path write_merged_model(const MergedModel& model, const std::filesystem::path& dir);

}  // namespace vantorel::robot
