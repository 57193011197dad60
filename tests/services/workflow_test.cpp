/*
 * Drives a Workflow over a small Scene and checks the catalogue of nodes it offers, the JSON
 * document it keeps, and the detection work of its vision plugin. The document tests compare
 * serialised text, so key order and spelling count as much as values. The plugin test plays the
 * detection service itself on a socket in a temporary directory, then advances the scene step by
 * step and watches the plugin's state change.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

#include "net/listener.h"
#include "net/unique_fd.h"
#include "ops/binding.h"
#include "support/scene_fixture.h"
#include "support/temp_dir.h"
#include "value/json.h"
#include "value/literal_writer.h"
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
  // The spelling Flaot is part of the expected text: a catalogue that spells this kind Float fails
  // here, although the next argument does use Float.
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
  // A record without a workflow gets past the first failure and reaches the second, so the two
  // messages are told apart.
  scene.set_record(Value(Record{{"active_objects", Value::list()}}), "");
  EXPECT_THAT([&] { workflow.get(); },
              ThrowsMessage<std::runtime_error>(HasSubstr("the scene record holds no workflow"))) << "no workflow yet";
  // The keys are out of alphabetical order and one value is null, so the comparison fails if a
  // round trip sorts keys or drops nulls.
  const std::string doc = R"({"zeta": 1, "run": "n1", "declare": {"n1": {"name": "r1", "fun": "move", "x": [1]}}, "alpha": null})";
  workflow.set(doc);
  EXPECT_EQ(to_json(workflow.get(), JsonStyle::Reply), doc);
  EXPECT_THAT([&] { workflow.set("{broken"); },
              ThrowsMessage<std::runtime_error>(HasSubstr("bad JSON at line 1 column 2")));
  EXPECT_EQ(to_json(workflow.get(), JsonStyle::Reply), doc) << "a failed set keeps the stored document";
}

// The workflow's plugins are ticked by the scene as its objects are: a detection advances one
// receive per physics step, and asking whether it is idle changes nothing.
TEST(WorkflowPlugins, TheirWorkAdvancesWithTheTicksAndIdleOnlyAnswers) {
  test::TempDir dir{"vantorel-plugin-work"};
  MemoryLogSink log;
  std::ostringstream traces;
  Scene scene(64, 48, testing::scene_data_dir(), dir.path().string(), &log);
  Workflow workflow(scene, traces);
  // The objects get up to 360 ticks to come to rest. The bound keeps a scene that never settles
  // from looping forever; the assertion below then reports it.
  for (int i = 0; i < 360 && scene.wants_time(); ++i) scene.update_for_tick(scene.timestep());
  ASSERT_FALSE(scene.wants_time()) << "nothing moves before the detection";

  plugins::Plugin& vision = **workflow.active_plugins_by_name().find("Orbisk");
  // The service has to listen before signal_detect is called, because the plugin's connection is
  // only accepted afterwards, on this same thread.
  net::Listener service((dir.path() / "Orbisk.sock").string());
  service.listen(1);
  const Value camera = parse_json("[[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]");
  ops::call(vision, "signal_detect", {camera}, {});
  net::UniqueFd peer(service.accept());
  // The reply is a literal with single-quoted keys, not JSON, and holds one matrix for one
  // detected object.
  const std::string reply = "[{'mat': [[1, 0, 0, 0.1], [0, 1, 0, 0.2], [0, 0, 1, 0.5], [0, 0, 0, 1]]}]";
  ASSERT_EQ(::write(peer.get(), reply.data(), reply.size()), ssize_t(reply.size()));
  peer.reset();  // the whole reply and its end wait in the socket

  for (int i = 0; i < 100; ++i) ASSERT_FALSE(vision.idle()) << "asked " << i + 1 << " times";
  EXPECT_EQ(to_literal(vision.result()), "(None, [])") << "asking read nothing";
  EXPECT_TRUE(scene.wants_time()) << "a pending detection wants time";

  scene.play(false);
  scene.step(1);
  EXPECT_FALSE(vision.idle()) << "the first step receives the reply";
  scene.step(1);
  EXPECT_TRUE(vision.idle()) << "the second sees its end";
  // The position is the last column of the matrix, 0.1, 0.2 and 0.5, and its identity rotation
  // gives the three zeros.
  EXPECT_EQ(to_literal(vision.result()), "(None, [0.1, 0.2, 0.5, 0.0, 0.0, 0.0])");
  scene.play();
  EXPECT_FALSE(scene.wants_time()) << "the ended detection wants no more time";
}

}  // namespace
}  // namespace vantorel
