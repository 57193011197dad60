#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scene_fixture.h"
#include "value/json.h"
#include "services/kind_factory.h"
#include "services/workflow.h"

namespace vantorel {
namespace {
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(WorkflowDocument, CatalogueOfAnEmptySceneIsTheVisionNode) {
  Scene scene(64, 48, testing::scene_data_dir());
  Workflow workflow(scene);
  const std::string expected =
      R"([{"kind": "Vision", "names": ["Orbisk"], "funs": [{"label": "Vision", "f": "detect", "errs": [], )"
      R"("args": [{"name": "vision_flow", "kind": "String"}]}]}])";
  EXPECT_EQ(to_json(workflow.get_active_obj_nodes(), JsonStyle::Reply), expected);
  scene.registry().add(make_object(scene, "ActiveObject", testing::block_record("plain")));
  EXPECT_EQ(to_json(workflow.get_active_obj_nodes(), JsonStyle::Reply), expected) << "plain objects add nothing";
}

TEST(WorkflowDocument, CatalogueSpellsItsArgumentKindsAsGiven) {
  const std::string text = to_json(node_catalogue(), JsonStyle::Reply);
  EXPECT_NE(text.find(R"({"name": "speed", "kind": "Flaot"})"), std::string::npos);
  EXPECT_NE(text.find(R"({"name": "wait_for_seconds", "kind": "Float"})"), std::string::npos);
  const Value catalogue = node_catalogue();
  const List& nodes = catalogue.as_list();
  std::vector<std::string> kinds;
  for (const Value& n : nodes) kinds.push_back(n.as_record().at("kind").as_string());
  EXPECT_EQ(kinds, (std::vector<std::string>{"Robot", "Camera3DReal", "Camera3D", "Placer", "Stacker", "Vision"}));
  EXPECT_EQ(nodes[0].as_record().at("funs").as_list().size(), 5u);
}

TEST(WorkflowDocument, SetAndGetKeepTheDocumentAsGiven) {
  Scene scene(64, 48, testing::scene_data_dir());
  Workflow workflow(scene);
  EXPECT_THAT([&] { workflow.get(); },
              ThrowsMessage<std::runtime_error>(HasSubstr("the scene has no scene record"))) << "no scene record";
  scene.set_record(Value(Record{{"active_objects", Value::list()}}), "");
  EXPECT_THAT([&] { workflow.get(); },
              ThrowsMessage<std::runtime_error>(HasSubstr("the scene record holds no workflow"))) << "no workflow yet";
  const std::string doc = R"({"zeta": 1, "run": "n1", "declare": {"n1": {"name": "r1", "fun": "move", "x": [1]}}, "alpha": null})";
  workflow.set(doc);
  EXPECT_EQ(to_json(workflow.get(), JsonStyle::Reply), doc);
  EXPECT_THAT([&] { workflow.set("{broken"); },
              ThrowsMessage<std::runtime_error>(HasSubstr("bad JSON at line 1 column 2")));
  EXPECT_EQ(to_json(workflow.get(), JsonStyle::Reply), doc) << "a failed set keeps the stored document";
}

}  // namespace
}  // namespace vantorel
