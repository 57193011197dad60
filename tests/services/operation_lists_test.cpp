// The lists written by hand that name server operations (the node catalogue and the client's reply
// table) checked against the operation tables of the service objects and one object of each kind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "client/reply_kind.h"
#include "scene/scene.h"
#include "services/editor.h"
#include "services/kind_factory.h"
#include "services/scene_service.h"
#include "services/workflow.h"
#include "support/scene_fixture.h"
#include "support/temp_dir.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using Functions = std::vector<std::string>;

const std::string kGripper = std::string(VANTOREL_DATA) + "/end_effectors/gripper/gripper.urdf";
const std::string kSuction = std::string(VANTOREL_DATA) + "/end_effectors/suction/suction.urdf";
const std::string kBrick = std::string(VANTOREL_DATA) + "/workpieces/lego/lego.urdf";

struct Built {
  std::string kind;
  std::string name;
  std::string base;
  Record own;
};

// An object of every kind the factory builds; robots with each tool, for the end effectors.
const std::vector<Built> kObjects{
    {"ActiveObject", "block", "models/block.urdf", {}},
    {"Box", "box", "objects/box/box.urdf", {}},
    {"Camera3D", "camera", "models/camera.urdf", {}},
    {"Camera3DReal", "real", "models/camera.urdf", {}},
    {"Cube", "cube", "objects/cube/cube.urdf", {}},
    {"Cylinder", "cylinder", "objects/cylinder/cylinder.urdf", {}},
    {"Placer", "placer", "models/block.urdf", {{"workpiece", kBrick}}},
    {"Robot", "bare", "robots/short_arm/short_arm.urdf", {}},
    {"Robot", "gripping", "robots/short_arm/short_arm.urdf", {{"end_effector", kGripper}}},
    {"Robot", "sucking", "robots/short_arm/short_arm.urdf", {{"end_effector", kSuction}}},
    {"Stacker", "stacker", "models/block.urdf", {}},
};

// Signals of a kind that the catalogue does not offer a UI; any other signal must be in it. The
// runner still calls them for a node that names them (the shipped cells name pose_recognize).
const std::map<std::string, Functions> kNotInCatalogue{
    // pick_plan chooses a pick and hands its route on without moving; do is pick or place by its
    // `pickup` keyword; home is move with `home`.
    {"Robot", {"pick_plan", "do", "home"}},
    // A capture plus the bodies seen in it.
    {"Camera3D", {"pose_recognize"}},
    // Hands the extrinsics on without a capture.
    {"Camera3DReal", {"check"}},
    // Hands the next pick point of a detection on.
    {"Vision", {"check"}},
};

// The primitives write their model files, so the scene runs on a private copy of the data.
class OperationLists : public ::testing::Test {
 protected:
  OperationLists() {
    for (const char* dir : {"objects/cube", "objects/cylinder", "objects/box"}) fs::create_directories(data / dir);
    for (const Built& b : kObjects) {
      Record record{{"kind", b.kind}, {"name", b.name}, {"base", b.base}, {"pos", Value::list({0, 0, 0})},
                    {"rot", Value::list({0, 0, 0})}};
      for (const auto& [key, value] : b.own) record.set(key, value);
      scene.registry().add(make_object(scene, b.kind, Value(std::move(record))));
    }
  }

  // Every workflow target: the scene objects and the plugins.
  std::vector<const ops::SignalTarget*> signal_targets() const {
    std::vector<const ops::SignalTarget*> targets;
    for (const auto& [name, object] : scene.registry().by_name()) targets.push_back(object.get());
    for (const auto& [name, plugin] : workflow.active_plugins_by_name()) targets.push_back(plugin.get());
    return targets;
  }
  const ops::SignalTarget* of_kind(const std::string& kind) const {
    for (const ops::SignalTarget* target : signal_targets())
      if (target->kind() == kind) return target;
    return nullptr;
  }
  // The functions the catalogue offers for `kind`.
  static Functions catalogued(const std::string& kind) {
    Functions functions;
    for (const Value& node : node_catalogue().as_list()) {
      if (node.as_record().at("kind").as_string() != kind) continue;
      for (const Value& fun : node.as_record().at("funs").as_list()) functions.push_back(fun.as_record().at("f").as_string());
    }
    return functions;
  }

  test::TempDir root{"vantorel-operation-lists"};
  fs::path data = root.copy_in(testing::scene_data_dir(), "data");
  MemoryLogSink log;
  std::ostringstream traces;
  Scene scene{64, 48, data.string(), root.path().string(), &log};
  SceneService scene_service{scene, traces};
  Editor editor{scene, traces};
  Workflow workflow{scene, traces};
};

TEST_F(OperationLists, EveryKindIsBuilt) {
  for (const std::string& kind : known_kinds())
    EXPECT_NE(of_kind(kind), nullptr) << "no object of kind " << kind << " is built here";
}

TEST_F(OperationLists, CatalogueNamesOnlySignalsOfItsKinds) {
  for (const Value& node : node_catalogue().as_list()) {
    const std::string kind = node.as_record().at("kind").as_string();
    const ops::SignalTarget* target = of_kind(kind);
    ASSERT_NE(target, nullptr) << "the catalogue names kind " << kind << ", which nothing builds";
    for (const std::string& fun : catalogued(kind))
      EXPECT_TRUE(has_workflow_function(*target, fun)) << kind << " has no signal_" << fun << " for the catalogue's node";
  }
}

TEST_F(OperationLists, CatalogueOffersEverySignalNotLeftOutOnPurpose) {
  std::map<std::string, const ops::SignalTarget*> kinds;
  for (const ops::SignalTarget* target : signal_targets()) kinds.emplace(target->kind(), target);
  for (const auto& [kind, target] : kinds) {
    const Functions offered = catalogued(kind);
    Functions left_out;
    for (const std::string& fun : workflow_functions(*target))
      if (std::ranges::find(offered, fun) == offered.end()) left_out.push_back(fun);
    const auto listed = kNotInCatalogue.find(kind);
    EXPECT_THAT(left_out, ::testing::UnorderedElementsAreArray(listed == kNotInCatalogue.end() ? Functions{} : listed->second))
        << "signals of " << kind << " that the catalogue does not offer";
  }
}

TEST_F(OperationLists, EveryReplyRowNamesAServerOperation) {
  struct Server {
    const char* what;
    std::vector<const ops::Target*> objects;  // a row's operation must be declared by one of them
  };
  std::map<client::Target, Server> servers{
      {client::Target::scene, {"scene", {&scene_service}}},
      {client::Target::editor, {"editor", {&editor}}},
      {client::Target::workflow, {"workflow", {&workflow}}},
      {client::Target::scene_object, {"scene objects", {}}},
      {client::Target::end_effector, {"end effectors", {}}},
      {client::Target::plugin, {"plugins", {}}},
  };
  for (const auto& [name, object] : scene.registry().by_name()) {
    servers.at(client::Target::scene_object).objects.push_back(object.get());
    if (const ops::Member tool = object->member("end_effector_obj"); tool.object)
      servers.at(client::Target::end_effector).objects.push_back(tool.object);
  }
  for (const auto& [name, plugin] : workflow.active_plugins_by_name())
    servers.at(client::Target::plugin).objects.push_back(plugin.get());
  for (const client::ReplyRow& row : client::reply_rows()) {
    const auto server = servers.find(row.target);
    ASSERT_NE(server, servers.end()) << "the reply table has a row for an unknown target: " << row.operation;
    const bool declared = std::ranges::any_of(server->second.objects, [&](const ops::Target* object) {
      return object->operations().find(row.operation) != nullptr;
    });
    EXPECT_TRUE(declared) << "the client reads " << to_string(row.reply) << " after " << row.operation
                          << ", which none of the " << server->second.what << " declares";
  }
}

}  // namespace
}  // namespace vantorel
