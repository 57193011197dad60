/*
 * Turns the XML text of a URDF file into a UrdfModel with pugixml. read_urdf makes a Reader for
 * one path and calls read, which parses the text, collects the robot-level materials and then
 * converts the links and the joints. The materials have to come first, because visuals look them
 * up by name. The helpers pass down a `what` string that grows on the way, so that fail can name
 * both the file and the element. Joints keep their parent and child as link names; nothing here
 * resolves them.
 */
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include <pugixml.hpp>

#include "engine/file_lookup.h"
#include "engine/model_file_read.h"
#include "engine/urdf_model.h"
#include "geometry/rotations.h"

namespace vantorel::engine {
namespace {

class Reader {
 public:
  explicit Reader(std::string path) : path_(std::move(path)) {}

  UrdfModel read() {
    pugi::xml_document doc;
    const std::string text = read_model_file(path_);
    pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
    if (!parsed) fail(std::string("not readable as XML: ") + parsed.description());
    pugi::xml_node robot = doc.child("robot");
    if (!robot) fail("no <robot> element");
    // Counted before any link is converted, so an oversized model is refused before its mesh files
    // are looked up. Exactly max_model_links links still pass.
    const auto links = static_cast<std::size_t>(std::distance(robot.children("link").begin(), robot.children("link").end()));
    if (links > max_model_links)
      throw ModelFileError("URDF '" + path_ + "': it has " + std::to_string(links) + " links, more than the " +
                           std::to_string(max_model_links) + " a model may have");
    read_global_materials(robot);
    UrdfModel model;
    model.name = robot.attribute("name").as_string();
    model.path = path_;
    for (pugi::xml_node link : robot.children("link")) model.links.push_back(read_link(link));
    for (pugi::xml_node joint : robot.children("joint")) model.joints.push_back(read_joint(joint));
    return model;
  }

 private:
  // has_color tells a colour that was given from the default white, and an empty texture means
  // none was given; read_visual needs both to decide whether the named material applies.
  struct Material {
    std::array<float, 4> rgba{1, 1, 1, 1};
    bool has_color = false;
    std::string texture;
  };

  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("URDF '" + path_ + "': " + what);
  }

  // Splits at whitespace and demands exactly `count` numbers: "1 2 3" passes for three, while "1
  // 2" or an empty text throws instead of being padded.
  std::vector<double> numbers(const char* text, std::size_t count, const std::string& what) const {
    std::vector<double> values;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
      char* end = nullptr;
      double v = std::strtod(token.c_str(), &end);
      // strtod stops at the first character it cannot use, so "0.5m" leaves end at the m and is
      // refused; a token counts only when it was consumed whole.
      if (end == token.c_str() || *end != '\0') fail(what + ": '" + text + "' is not a list of numbers");
      values.push_back(v);
    }
    if (values.size() != count) fail(what + ": expected " + std::to_string(count) + " numbers in '" + text + "'");
    return values;
  }

  // The fallback stands in for a missing attribute only. One that is present but empty goes to
  // numbers and throws.
  double number(pugi::xml_node node, const char* attr, double fallback, const std::string& what) const {
    pugi::xml_attribute a = node.attribute(attr);
    if (!a) return fallback;
    return numbers(a.value(), 1, what + " " + attr)[0];
  }

  Vec3 vec3(pugi::xml_node node, const char* attr, const Vec3& fallback, const std::string& what) const {
    pugi::xml_attribute a = node.attribute(attr);
    if (!a) return fallback;
    auto v = numbers(a.value(), 3, what + " " + attr);
    return Vec3(v[0], v[1], v[2]);
  }

  // A missing origin element gives the identity, and a missing xyz or rpy counts as zeros. The
  // angles are radians, so rpy "0 0 1.5708" turns the x axis onto y.
  Eigen::Isometry3d origin(pugi::xml_node parent, const std::string& what) const {
    Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
    pugi::xml_node o = parent.child("origin");
    if (!o) return t;
    t.translation() = vec3(o, "xyz", Vec3::Zero(), what + " <origin>");
    t.linear() = geometry::matrix_from_euler(vec3(o, "rpy", Vec3::Zero(), what + " <origin>"));
    return t;
  }

  // A color element without rgba still sets has_color, with opaque white. A texture that
  // find_mesh_file does not find fails the whole read.
  Material read_material(pugi::xml_node m, const std::string& what) const {
    Material mat;
    if (pugi::xml_node c = m.child("color")) {
      auto v = numbers(c.attribute("rgba").as_string("1 1 1 1"), 4, what + " <color> rgba");
      mat.rgba = {float(v[0]), float(v[1]), float(v[2]), float(v[3])};
      mat.has_color = true;
    }
    if (pugi::xml_node t = m.child("texture")) {
      std::string file = t.attribute("filename").as_string();
      auto found = find_mesh_file(file, path_);
      if (!found) fail(what + ": texture '" + file + "' not found");
      mat.texture = *found;
    }
    return mat;
  }

  void read_global_materials(pugi::xml_node robot) {
    for (pugi::xml_node m : robot.children("material")) {
      // A later material of the same name replaces the earlier one.
      materials_[m.attribute("name").as_string()] = read_material(m, "material");
    }
  }

  // The type is checked by extension before the lookup, without regard to case: "Arm.STL" gives
  // "stl" and passes. A name with no dot gives an empty extension and is refused.
  std::string mesh_path(pugi::xml_node mesh, const std::string& what) const {
    std::string file = mesh.attribute("filename").as_string();
    if (file.empty()) fail(what + ": <mesh> without filename");
    auto dot = file.find_last_of('.');
    std::string ext = dot == std::string::npos ? "" : file.substr(dot + 1);
    for (auto& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (ext != "obj" && ext != "stl" && ext != "dae") fail(what + ": unsupported mesh type '" + file + "'");
    auto found = find_mesh_file(file, path_);
    if (!found) fail(what + ": mesh '" + file + "' not found");
    return *found;
  }

  // The first shape found in the order below wins if the geometry holds several. The fallbacks
  // passed here replace the initialisers of UrdfCollision, so a sphere without a radius gets 1,
  // not 0.5.
  UrdfCollision read_collision(pugi::xml_node c, const std::string& what) const {
    UrdfCollision col;
    col.origin = origin(c, what);
    std::string concave = c.attribute("concave").as_string();
    col.concave = !concave.empty() && concave != "0" && concave != "false" && concave != "no";
    // Left unset when the attribute is missing, so a given group of 0 differs from no override.
    // The text is read as a double and then truncated to int.
    if (c.attribute("group")) col.group = int(number(c, "group", 0, what));
    if (c.attribute("mask")) col.mask = int(number(c, "mask", 0, what));
    pugi::xml_node g = c.child("geometry");
    if (!g) fail(what + ": no <geometry>");
    if (auto box = g.child("box")) {
      col.geometry = CollisionGeometry::Box;
      col.box_size = vec3(box, "size", Vec3(1, 1, 1), what + " <box>");
    } else if (auto sphere = g.child("sphere")) {
      col.geometry = CollisionGeometry::Sphere;
      col.radius = number(sphere, "radius", 1, what + " <sphere>");
    } else if (auto cylinder = g.child("cylinder")) {
      col.geometry = CollisionGeometry::Cylinder;
      col.radius = number(cylinder, "radius", 1, what + " <cylinder>");
      col.length = number(cylinder, "length", 1, what + " <cylinder>");
    } else if (auto capsule = g.child("capsule")) {
      col.geometry = CollisionGeometry::Capsule;
      col.radius = number(capsule, "radius", 1, what + " <capsule>");
      col.length = number(capsule, "length", 1, what + " <capsule>");
    } else if (auto mesh = g.child("mesh")) {
      col.geometry = CollisionGeometry::Mesh;
      col.mesh_path = mesh_path(mesh, what);
      col.mesh_scale = vec3(mesh, "scale", Vec3(1, 1, 1), what + " <mesh>");
    } else if (auto plane = g.child("plane")) {
      col.geometry = CollisionGeometry::Plane;
      col.plane_normal = vec3(plane, "normal", Vec3(0, 0, 1), what + " <plane>");
    } else {
      fail(what + ": unknown geometry");
    }
    return col;
  }

  VisualShape read_visual(pugi::xml_node v, const std::string& what) const {
    UrdfCollision shape = read_collision(v, what);  // same <origin> and <geometry> grammar
    VisualShape vis;
    // The cast works only while both enums list the same shapes in the same order, as Mesh is 4 in
    // each. Moving a value in one alone would give visuals the wrong shape.
    vis.geometry = static_cast<VisualGeometry>(static_cast<int>(shape.geometry));
    vis.box_size = shape.box_size;
    vis.radius = shape.radius;
    vis.length = shape.length;
    vis.mesh_path = shape.mesh_path;
    vis.mesh_scale = shape.mesh_scale;
    vis.plane_normal = shape.plane_normal;
    vis.X_LV = shape.origin;
    if (pugi::xml_node m = v.child("material")) {
      Material mat = read_material(m, what + " <material>");
      auto named = materials_.find(m.attribute("name").as_string());
      // The element's own colour or texture wins whole: the named material is taken only when the
      // element gives neither, and the two are never merged. An unknown name leaves the white
      // default with has_material false.
      if (!mat.has_color && mat.texture.empty() && named != materials_.end()) mat = named->second;
      vis.rgba = mat.rgba;
      vis.has_material = mat.has_color;
      vis.texture_path = mat.texture;
    }
    return vis;
  }

  UrdfLink read_link(pugi::xml_node node) const {
    UrdfLink link;
    link.name = node.attribute("name").as_string();
    const std::string what = "link '" + link.name + "'";
    if (pugi::xml_node in = node.child("inertial")) {
      link.has_inertial = true;
      link.inertial = origin(in, what + " <inertial>");
      pugi::xml_node mass = in.child("mass");
      if (!mass) fail(what + ": <inertial> without <mass>");
      link.mass = number(mass, "value", 0, what + " <mass>");
    } else {
      // Without an inertial element a link weighs 1, except one named exactly "world", which gets
      // 0.
      link.mass = link.name == "world" ? 0 : 1;
    }
    for (pugi::xml_node c : node.children("collision")) link.collisions.push_back(read_collision(c, what + " <collision>"));
    for (pugi::xml_node v : node.children("visual")) link.visuals.push_back(read_visual(v, what + " <visual>"));
    if (pugi::xml_node c = node.child("contact")) {
      // A missing tag and a tag without a value attribute both give the fallback; the fallbacks
      // below match the defaults of UrdfContact.
      auto value = [&](const char* tag, double fallback) {
        pugi::xml_node n = c.child(tag);
        return n ? number(n, "value", fallback, what + " <" + tag + ">") : fallback;
      };
      link.contact.lateral_friction = value("lateral_friction", 0.5);
      link.contact.rolling_friction = value("rolling_friction", 0);
      link.contact.spinning_friction = value("spinning_friction", 0);
      link.contact.restitution = value("restitution", 0);
    }
    return link;
  }

  UrdfJoint read_joint(pugi::xml_node node) const {
    static const std::unordered_map<std::string, UrdfJointType> types{
        {"revolute", UrdfJointType::Revolute}, {"continuous", UrdfJointType::Continuous},
        {"prismatic", UrdfJointType::Prismatic}, {"fixed", UrdfJointType::Fixed},
        {"floating", UrdfJointType::Floating}, {"planar", UrdfJointType::Planar},
        {"spherical", UrdfJointType::Spherical}};
    UrdfJoint joint;
    joint.name = node.attribute("name").as_string();
    const std::string what = "joint '" + joint.name + "'";
    std::string type = node.attribute("type").as_string();
    auto t = types.find(type);
    if (t == types.end()) fail(what + ": unknown type '" + type + "'");
    joint.type = t->second;
    // pugixml returns null nodes and empty strings for what is missing, so the chained calls need
    // no checks, and the one test below catches a missing element, a missing link attribute and an
    // empty name.
    joint.parent = node.child("parent").attribute("link").as_string();
    joint.child = node.child("child").attribute("link").as_string();
    if (joint.parent.empty() || joint.child.empty()) fail(what + ": needs <parent link> and <child link>");
    joint.origin = origin(node, what);
    if (pugi::xml_node axis = node.child("axis")) joint.axis = vec3(axis, "xyz", Vec3(1, 0, 0), what + " <axis>");
    pugi::xml_node limit = node.child("limit");
    if (!limit && (joint.type == UrdfJointType::Revolute || joint.type == UrdfJointType::Prismatic)) {
      fail(what + ": a " + type + " joint needs <limit>");
    }
    if (limit) {
      // A limit with only effort and velocity gets 0 and -1, and lower above upper is how
      // UrdfJoint says there is no limit.
      joint.lower = number(limit, "lower", 0, what + " <limit>");
      joint.upper = number(limit, "upper", -1, what + " <limit>");
      joint.effort = number(limit, "effort", 0, what + " <limit>");
      joint.velocity = number(limit, "velocity", 0, what + " <limit>");
    }
    if (pugi::xml_node dyn = node.child("dynamics")) {
      joint.damping = number(dyn, "damping", 0, what + " <dynamics>");
      joint.friction = number(dyn, "friction", 0, what + " <dynamics>");
    }
    return joint;
  }

  std::string path_;
  std::unordered_map<std::string, Material> materials_;
};

}  // namespace

UrdfModel read_urdf(const std::string& path) { return Reader(path).read(); }

}  // namespace vantorel::engine
