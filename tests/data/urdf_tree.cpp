/*
 * Loads a URDF into flat lists of links and joints, then answers questions about the tree by
 * searching the joint list by name. The constructor does all the parsing and stops at the first
 * error, so ok() should be checked before the lists are used. Walking up goes through joint_above,
 * walking down compares parent names, and both need every chain of parents to end at a root. Joint
 * origins, joint axes and inertial frames share one lenient vector parser. A separate function
 * lists the model files to test.
 */
#include "urdf_tree.h"

#include <algorithm>
#include <functional>
#include <sstream>

#include "geometry/rotations.h"

namespace vantorel::data_test {
namespace fs = std::filesystem;

namespace {

// All three numbers must parse or the whole fallback is used: "1 2" does not give a partly filled
// vector.
Eigen::Vector3d parse_vec3(const char* text, const Eigen::Vector3d& fallback) {
  std::istringstream in(text);
  Eigen::Vector3d v;
  if (!(in >> v.x() >> v.y() >> v.z())) return fallback;
  return v;
}

}  // namespace

Eigen::Isometry3d parse_origin(pugi::xml_node origin) {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  if (!origin) return t;
  t.translation() = parse_vec3(origin.attribute("xyz").as_string("0 0 0"), Eigen::Vector3d::Zero());
  // URDF rpy is roll about fixed x, then pitch about fixed y, then yaw about fixed z: our Euler rule.
  t.linear() = geometry::matrix_from_euler(parse_vec3(origin.attribute("rpy").as_string("0 0 0"), Eigen::Vector3d::Zero()));
  return t;
}

UrdfTree::UrdfTree(const fs::path& path) : path_(path) {
  pugi::xml_parse_result parsed = doc_.load_file(path.c_str());
  if (!parsed) {
    error_ = std::string("not XML: ") + parsed.description();
    return;
  }
  robot_ = doc_.child("robot");
  if (!robot_) {
    error_ = "no robot element";
    return;
  }
  for (pugi::xml_node link : robot_.children("link")) links_.emplace_back(link.attribute("name").as_string());
  for (pugi::xml_node j : robot_.children("joint")) {
    UrdfJoint joint;
    joint.name = j.attribute("name").as_string();
    joint.type = j.attribute("type").as_string();
    joint.parent = j.child("parent").attribute("link").as_string();
    joint.child = j.child("child").attribute("link").as_string();
    joint.origin = parse_origin(j.child("origin"));
    // Without an axis element, or with an unreadable one, the default x axis stays.
    if (pugi::xml_node axis = j.child("axis")) joint.axis = parse_vec3(axis.attribute("xyz").as_string(), joint.axis);
    if (pugi::xml_node limit = j.child("limit")) {
      // A limit is stored only if its attribute exists, so callers can tell an absent limit from
      // one of 0.
      if (limit.attribute("lower")) joint.lower = limit.attribute("lower").as_double();
      if (limit.attribute("upper")) joint.upper = limit.attribute("upper").as_double();
    }
    // The node is a handle into doc_, usable only while this tree lives.
    joint.node = j;
    joints_.push_back(joint);
  }
}

const UrdfJoint* UrdfTree::joint(const std::string& name) const {
  auto it = std::find_if(joints_.begin(), joints_.end(), [&](const UrdfJoint& j) { return j.name == name; });
  return it == joints_.end() ? nullptr : &*it;
}

// Null means that no joint has this link as its child, which is how roots are found and how the
// upward walk in link_in_root ends.
const UrdfJoint* UrdfTree::joint_above(const std::string& link) const {
  auto it = std::find_if(joints_.begin(), joints_.end(), [&](const UrdfJoint& j) { return j.child == link; });
  return it == joints_.end() ? nullptr : &*it;
}

pugi::xml_node UrdfTree::link_node(const std::string& name) const {
  return robot_.find_child_by_attribute("link", "name", name.c_str());
}

std::vector<std::string> UrdfTree::roots() const {
  std::vector<std::string> out;
  for (const std::string& l : links_)
    if (!joint_above(l)) out.push_back(l);
  return out;
}

std::vector<std::string> UrdfTree::engine_order() const {
  std::vector<std::string> out;
  // Each child is pushed before its own subtree. Joints r-a, r-b, a-c in document order give a, c,
  // b.
  std::function<void(const std::string&)> visit = [&](const std::string& parent) {
    for (const UrdfJoint& j : joints_) {
      if (j.parent != parent) continue;
      out.push_back(j.child);
      visit(j.child);
    }
  };
  for (const std::string& r : roots()) visit(r);
  return out;
}

Eigen::Isometry3d UrdfTree::link_in_root(const std::string& link, const std::map<std::string, double>& values) const {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  for (const UrdfJoint* j = joint_above(link); j; j = joint_above(j->parent)) {
    auto v = values.find(j->name);
    double q = v == values.end() ? 0.0 : v->second;
    Eigen::Isometry3d motion = Eigen::Isometry3d::Identity();
    // Other types, such as fixed, keep the identity motion, so a value given for them has no
    // effect.
    if (j->type == "revolute" || j->type == "continuous")
      motion.linear() = Eigen::AngleAxisd(q, j->axis.normalized()).toRotationMatrix();
    else if (j->type == "prismatic")
      motion.translation() = q * j->axis;
    // The walk goes from the link up to the root, so each parent step multiplies on the left. With
    // a lower origin of (2,0,0) and an upper one of (1,0,0) turned 90 degrees about z, the link
    // lands at (1,2,0).
    t = j->origin * motion * t;
  }
  return t;
}

// Null nodes pass through the lookups, so a link without an inertial origin yields the identity.
Eigen::Isometry3d UrdfTree::inertial_origin(const std::string& link) const {
  return parse_origin(link_node(link).child("inertial").child("origin"));
}

std::vector<fs::path> UrdfTree::referenced_files() const {
  std::vector<fs::path> out;
  // Meshes come before textures, and a file named twice is listed twice.
  for (const char* query : {"//mesh[@filename]", "//texture[@filename]"})
    for (const pugi::xpath_node& n : robot_.select_nodes(query))
      out.push_back(path_.parent_path() / n.node().attribute("filename").as_string());
  return out;
}

std::vector<fs::path> data_urdfs() {
  std::vector<fs::path> out;
  const fs::path root = VANTOREL_DATA;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && it->path() == root / "objects") {
      // Keeps the iterator from descending into this folder; continue alone would only skip the
      // entry itself.
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && it->path().extension() == ".urdf") out.push_back(it->path());
  }
  // Directory iteration order is unspecified, so sorting keeps the test order stable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vantorel::data_test
