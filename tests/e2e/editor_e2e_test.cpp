/*
 * Changes a running scene through editor and workflow commands, then compares the replies with the
 * cell.json that a save leaves on disk. Both tests request a JSON value between scene.save() and
 * the read of the file, so that there is a reply to wait for; its value is dropped.
 */
#include "e2e_fixture.h"

namespace vantorel::test {
namespace {

TEST_F(ServerTest, EditorNamesCubesAndRenamedObjectsMoveLast) {
  ServerProcess& server = start(R"({"active_objects": [)" + block("base") + "]}");
  Client client(server);
  const std::string add = "editor.add_cube([0, 0.5, 0.1], [0, 0, 0], [0.05, 0.05, 0.05])";
  EXPECT_EQ(client.json(add).as_record().at("name"), Value("cube"));
  EXPECT_EQ(client.json(add).as_record().at("name"), Value("cube1"));
  EXPECT_EQ(client.json(add).as_record().at("name"), Value("cube2"));
  // Taking cube1 away frees its name: the next cube becomes cube1 again, not cube3, and goes to
  // the end of the order.
  client.command("editor.remove('cube1')");
  EXPECT_EQ(client.json(add).as_record().at("name"), Value("cube1"));
  EXPECT_EQ(client.json("editor.add('Cubee', 'x.urdf', [0, 0, 0], [0, 0, 0], [1, 1, 1])"), Value::record());
  client.command("editor.rename('base', 'plinth')");
  // The order goes from base, cube, cube2, cube1 to cube, cube2, cube1, plinth: the rename moves
  // its object last, and the unknown kind 'Cubee' added nothing.
  EXPECT_EQ(client.json("scene.get_active_obj_properties()").as_record().keys(),
            (std::vector<std::string>{"cube", "cube2", "cube1", "plinth"}));
  client.command("scene.save()");
  client.json("scene.get_profile()");
  const Value saved = parse_json(scene_file());
  EXPECT_EQ(saved.as_record().at("active_objects").as_list().back().as_record().at("name"), Value("plinth"));
  EXPECT_EQ(finish(client), 0);
}

TEST_F(ServerTest, WorkflowDocumentSurvivesASave) {
  ServerProcess& server = start(R"({"active_objects": []})");
  Client client(server);
  EXPECT_EQ(client.json("workflow.get_active_obj_nodes()").as_list().size(), 1u);
  const std::string doc = R"({"run": "a", "declare": {"a": {"name": "r1", "fun": "move"}}, "layout": [1, 2]})";
  client.command("workflow.set('" + doc + "')");
  // Texts are compared, so key order counts as well: "run" has to stay ahead of "declare".
  EXPECT_EQ(to_json(client.json("workflow.get()"), JsonStyle::Reply), doc);
  client.command("scene.save()");
  client.json("scene.get_profile()");
  EXPECT_EQ(to_json(parse_json(scene_file()).as_record().at("workflow"), JsonStyle::Reply), doc);
  EXPECT_EQ(finish(client), 0);
}

}  // namespace
}  // namespace vantorel::test
