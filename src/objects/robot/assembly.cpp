/*
 * Merges an arm URDF and an optional tool URDF into one robot element and saves it under a unique
 * name. merge_robot_model parses each source and makes its mesh paths independent of where the
 * merged file will lie, then graft_tool copies the tool's links and joints into the arm's tree.
 * The arm's last link is replaced by the tool's first link, which takes over its name so that
 * existing references still hold. Mimic elements are collected as gear triples along the way, and
 * write_merged_model puts the resulting text on disk.
 */
#include "objects/robot/assembly.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include <pugixml.hpp>

#include "engine/model_file_read.h"

namespace vantorel::robot {
namespace fs = std::filesystem;

namespace {

// Reading keeps whitespace text, so that the merged file reads like its sources.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata;

// A parsed source together with its path, which fail() puts into each message. `robot` is a handle
// into `doc`, so it is valid only as long as this object lives.
struct UrdfDocument {
  fs::path file;
  pugi::xml_document doc;
  pugi::xml_node robot;

  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("robot model " + file.string() + ": " + what);
  }
};

void read_urdf(UrdfDocument& u, const fs::path& file) {
  u.file = file;
  const std::string text = engine::read_model_file(file.string());
  // load_buffer parses a private copy of the bytes, so `text` may go out of scope while the nodes
  // stay in use.
  const pugi::xml_parse_result parsed = u.doc.load_buffer(text.data(), text.size(), kParseOptions);
  if (!parsed) u.fail(std::string(parsed.description()) + " (at byte " + std::to_string(parsed.offset) + ")");
  u.robot = u.doc.find_node([](const pugi::xml_node& n) { return std::strcmp(n.name(), "robot") == 0; });
  if (!u.robot) u.fail("no robot element");
}

// Elements named `tag` below `root`, at any depth, in document order.
std::vector<pugi::xml_node> descendants(const pugi::xml_node& root, const char* tag) {
  std::vector<pugi::xml_node> out;
  // The matches are gathered into a vector first, so callers can add or remove nodes while they
  // loop over it.
  for (const pugi::xpath_node& n : root.select_nodes((std::string(".//") + tag).c_str())) out.push_back(n.node());
  return out;
}

pugi::xml_node first_descendant(const pugi::xml_node& root, const char* tag) {
  return root.find_node([tag](const pugi::xml_node& n) { return std::strcmp(n.name(), tag) == 0; });
}

// Mesh file names become paths: the model file's directory joined with the name.
void rewrite_mesh_paths(const UrdfDocument& u, const fs::path& model_dir) {
  for (pugi::xml_node mesh : descendants(u.robot, "mesh")) {
    pugi::xml_attribute filename = mesh.attribute("filename");
    if (!filename) filename = mesh.append_attribute("filename");
    // For a model in robots/, the name "meshes/a.obj" becomes robots/meshes/a.obj below the data
    // directory. An absolute name replaces the directory, as path joining does.
    filename.set_value((model_dir / filename.as_string()).c_str());
  }
}

// A multiplier is an integer written in decimal, with an optional sign and surrounding blanks.
int multiplier_of(const UrdfDocument& u, const pugi::xml_node& joint, const pugi::xml_node& mimic) {
  const pugi::xml_attribute attr = mimic.attribute("multiplier");
  if (!attr) return 1;
  const std::string text = attr.as_string();
  std::size_t begin = text.find_first_not_of(" \t\n\r");
  std::size_t end = text.find_last_not_of(" \t\n\r");
  // Blank text leaves `digits` empty, and a lone sign has no digit after it; both fail the size
  // test below. " -2 " is trimmed to "-2" and gives -2, while "1.5" is refused at the dot.
  std::string digits = begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
  std::size_t first = (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) ? 1 : 0;
  bool ok = digits.size() > first;
  for (std::size_t i = first; ok && i < digits.size(); ++i) ok = digits[i] >= '0' && digits[i] <= '9';
  if (ok) {
    // strtoll reports overflow through errno and does not reset it on success, so an old value
    // must be cleared first.
    errno = 0;
    const long long value = std::strtoll(digits.c_str(), nullptr, 10);
    if (errno == 0 && value >= INT32_MIN && value <= INT32_MAX) return int(value);
  }
  u.fail("the mimic multiplier '" + text + "' of joint '" + joint.attribute("name").as_string() +
         "' is not an integer");
}

// Moves the tool's links and joints into the arm in place of its last link `flange`.
void graft_tool(pugi::xml_node arm, pugi::xml_node flange, const UrdfDocument& tool, MergedModel& out) {
  const std::string flange_name = flange.attribute("name").as_string();
  const std::vector<pugi::xml_node> links = descendants(tool.robot, "link");
  const std::string mount_name = links.empty() ? "" : links.front().attribute("name").as_string();
  bool first = true;
  for (pugi::xml_node link : links) {
    pugi::xml_node moved = arm.append_copy(link);
    // The tool's first link takes the flange's name, so an arm joint that has the flange as its
    // child now leads to the tool without being edited.
    if (first) {
      pugi::xml_attribute name = moved.attribute("name");
      (name ? name : moved.append_attribute("name")).set_value(flange_name.c_str());
      first = false;
    }
  }
  first = true;
  for (pugi::xml_node joint : descendants(tool.robot, "joint")) {
    pugi::xml_node moved = arm.append_copy(joint);
    // The tool's first joint is attached to the flange name whatever parent it had before. Without
    // a parent element there is nothing to attach, so the merge fails.
    if (first) {
      pugi::xml_node parent = first_descendant(moved, "parent");
      if (!parent) tool.fail("its first joint '" + std::string(joint.attribute("name").as_string()) +
                             "' has no parent element");
      pugi::xml_attribute link = parent.attribute("link");
      (link ? link : parent.append_attribute("link")).set_value(flange_name.c_str());
      first = false;
    }
    // Further joints below the mounting link follow its new name, so the model stays whole.
    for (pugi::xml_node parent : descendants(moved, "parent")) {
      pugi::xml_attribute link = parent.attribute("link");
      if (link && !mount_name.empty() && mount_name == link.as_string()) link.set_value(flange_name.c_str());
    }
    if (pugi::xml_node mimic = first_descendant(joint, "mimic")) {
      // The triple is filled in the order driver, follower, ratio: the mimic element names the
      // driver, and the joint that contains it is the follower.
      out.gears.push_back({mimic.attribute("joint").as_string(), joint.attribute("name").as_string(),
                           multiplier_of(tool, joint, mimic)});
    }
  }
  // The old flange is removed so that its name is not held by two links. Its name was copied to a
  // string at the start, since the node is gone after this.
  flange.parent().remove_child(flange);
}

}  // namespace

fs::path data_file(const fs::path& data_dir, const std::string& relative) { return data_dir / relative; }

MergedModel merge_robot_model(const fs::path& data_dir, const std::string& arm, const std::string& tool) {
  MergedModel out;
  UrdfDocument a;
  read_urdf(a, data_file(data_dir, arm));
  rewrite_mesh_paths(a, data_file(data_dir, fs::path(arm).parent_path().string()));
  const std::vector<pugi::xml_node> arm_links = descendants(a.robot, "link");
  // Counted before the graft, so the flange is included although a tool will replace it.
  out.arm_link_count = int(arm_links.size());
  const auto check_links = [](const UrdfDocument& u, std::size_t links) {
    if (links > engine::max_model_links)
      throw engine::ModelFileError("robot model " + u.file.string() + ": the robot has " + std::to_string(links) +
                                   " links, more than the " + std::to_string(engine::max_model_links) +
                                   " a model may have");
  };
  check_links(a, arm_links.size());
  if (!tool.empty()) {
    if (arm_links.empty()) a.fail("no link to mount the tool " + tool + " on");
    UrdfDocument t;
    read_urdf(t, data_file(data_dir, tool));
    // The sum still includes the flange: an arm of 8 links and a tool of 6 are checked as 14,
    // although 13 remain after the graft.
    check_links(t, arm_links.size() + descendants(t.robot, "link").size());
    out.tool_kind = t.robot.attribute("kind").as_string();
    // This must come before the graft, which copies the tool's nodes; afterwards nothing would
    // tell which meshes belong to the tool's directory.
    rewrite_mesh_paths(t, data_file(data_dir, fs::path(tool).parent_path().string()));
    graft_tool(a.robot, arm_links.back(), t, out);
  }
  std::ostringstream text;
  // Raw output adds no indentation of its own; the line breaks come from the whitespace nodes that
  // parsing kept.
  a.robot.print(text, "", pugi::format_raw);
  out.urdf = text.str();
  return out;
}

fs::path write_merged_model(const MergedModel& model, const fs::path& dir) {
  std::string name = (dir / "vantorel-robot-XXXXXX.urdf").string();
  // The 5 is the length of ".urdf", which mkstemps leaves in place while it replaces the six X's
  // inside `name`. Afterwards `name` holds the path of the created file.
  const int fd = ::mkstemps(name.data(), 5);
  if (fd < 0) throw std::runtime_error("cannot create a robot model file in " + dir.string() + ": " + std::strerror(errno));
  const char* data = model.urdf.data();
  std::size_t left = model.urdf.size();
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop moves on by what was taken and repeats a
    // call that a signal interrupted. A result of 0 counts as failure, since otherwise the loop
    // might not end.
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      throw std::runtime_error("cannot write the robot model " + name + ": " + std::strerror(err));
    }
    data += n;
    left -= std::size_t(n);
  }
  // Some write errors surface at closing, so the path is returned only after close succeeds.
  if (::close(fd) != 0) throw std::runtime_error("cannot write the robot model " + name + ": " + std::strerror(errno));
  return name;
}

}  // namespace vantorel::robot
