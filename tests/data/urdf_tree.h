#pragma once
// A read-only view of a URDF file for the data tests: links and joints in document order, the
// engine's depth-first link order, and link frames chained from joint origins.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <pugixml.hpp>

namespace vantorel::data_test {

struct UrdfJoint {
  std::string name, type, parent, child;
  Eigen::Isometry3d origin = Eigen::Isometry3d::Identity();  // child joint frame in the parent link frame
  Eigen::Vector3d axis{1, 0, 0};
  std::optional<double> lower, upper;
  pugi::xml_node node;
};

class UrdfTree {
 public:
  explicit UrdfTree(const std::filesystem::path& path);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::filesystem::path& path() const { return path_; }
  pugi::xml_node robot() const { return robot_; }

  const std::vector<std::string>& links() const { return links_; }  // document order
  const std::vector<UrdfJoint>& joints() const { return joints_; }   // document order
  const UrdfJoint* joint(const std::string& name) const;
  const UrdfJoint* joint_above(const std::string& link) const;
  pugi::xml_node link_node(const std::string& name) const;
  std::vector<std::string> roots() const;

  // Non-root links in the engine's numbering: depth-first from the root, children in the
  // document order of their joints. Entry i is link (and joint) index i.
  std::vector<std::string> engine_order() const;

  // Link frame in the root frame; joint values by joint name (missing ones are 0).
  Eigen::Isometry3d link_in_root(const std::string& link,
                                 const std::map<std::string, double>& values = {}) const;
  // The link's <inertial><origin>, the centre-of-mass frame in the link frame.
  Eigen::Isometry3d inertial_origin(const std::string& link) const;

  // Every filename attribute of mesh and texture elements, resolved against the file's folder.
  std::vector<std::filesystem::path> referenced_files() const;

 private:
  std::filesystem::path path_;
  pugi::xml_document doc_;
  pugi::xml_node robot_;
  std::string error_;
  std::vector<std::string> links_;
  std::vector<UrdfJoint> joints_;
};

Eigen::Isometry3d parse_origin(pugi::xml_node origin);

// All .urdf files below the data directory, sorted; the primitives' run-time folder is left out.
std::vector<std::filesystem::path> data_urdfs();

}  // namespace vantorel::data_test
