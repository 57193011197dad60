/*
 * Starts a server on small scenes and checks how a scene file is read, logged, kept in memory and
 * written back. Edits sent over the channel change the live objects first; the profile and the
 * file follow when a save runs. As lines are answered in order, a query sent after scene.save()
 * shows that the save is over before the file is read.
 */
#include "e2e_fixture.h"

namespace vantorel::test {
namespace {

TEST_F(ServerTest, LoadLogsEachRecordAsRead) {
  // The log shows the record before unknown keys are dropped, in Python notation: null becomes
  // None, 1.0 keeps its fraction, and the note is put in double quotes because it contains a
  // single one.
  ServerProcess& server = start(R"({"active_objects": [)" + block("b", R"(, "note": "é'\n", "n": 1.0, "z": null)") + "]}");
  Client client(server);
  EXPECT_EQ(finish(client), 0);
  EXPECT_EQ(server.stdout_lines().at(1),
            "add object: {'kind': 'ActiveObject', 'name': 'b', 'base': 'models/block.urdf', 'pos': [0, 0, 0.1], "
            "'rot': [0, 0, 0], 'note': \"é'\\n\", 'n': 1.0, 'z': None}");
}

TEST_F(ServerTest, SaveWritesTheLiveStateByteForByte) {
  // At the top level the unknown keys `first` and `last` survive, NaN included, and the absent
  // ground_z and user_data are appended. Inside an object the unknown `extra` is lost, the absent
  // scale is filled in, and `ü` is written as an ASCII escape.
  ServerProcess& server =
      start(R"({"first": 1, "active_objects": [)" + block("b", R"(, "extra": true, "user_data": "ü")") + "], \"last\": [NaN]}");
  Client client(server);
  EXPECT_EQ(client.json("scene.get_profile()").as_record().keys(),
            (std::vector<std::string>{"first", "active_objects", "last", "ground_z", "user_data"}));
  client.command("scene.set_ground_z(-0.1)");
  client.command("scene.set_user_data([1, 'x'])");
  client.command("scene.active_objs_by_name['b'].set_pos([0.5, 1e-05, 2])");
  EXPECT_EQ(client.json("scene.get_profile()").as_record().at("ground_z"), Value(0)) << "the profile changes at save";
  client.command("scene.save()");
  EXPECT_EQ(client.json("scene.get_profile()").as_record().at("ground_z"), Value(-0.1));  // also: the save has run
  EXPECT_EQ(scene_file(),
            "{\n"
            "  \"first\": 1,\n"
            "  \"active_objects\": [\n"
            "    {\n"
            "      \"kind\": \"ActiveObject\",\n"
            "      \"name\": \"b\",\n"
            "      \"base\": \"models/block.urdf\",\n"
            "      \"pos\": [\n        0.5,\n        1e-05,\n        2\n      ],\n"
            "      \"rot\": [\n        0,\n        0,\n        0\n      ],\n"
            "      \"scale\": [\n        1,\n        1,\n        1\n      ],\n"
            "      \"user_data\": \"\\u00fc\"\n"
            "    }\n"
            "  ],\n"
            "  \"last\": [\n    NaN\n  ],\n"
            "  \"ground_z\": -0.1,\n"
            "  \"user_data\": [\n    1,\n    \"x\"\n  ]\n"
            "}");
  EXPECT_EQ(finish(client), 0);
}

TEST_F(ServerTest, DuplicateNamesKeepTheSecondObjectInTheFirstPlace) {
  // The lookup by name keeps the first `a`'s position but holds the third object, so the order is
  // a, mid. The save follows that lookup and writes two records for three loaded objects.
  ServerProcess& server = start(R"({"active_objects": [)" + block("a") + ", " + block("mid") + ", " +
                                block("a", R"(, "user_data": "second")") + "]}");
  Client client(server);
  const Value listed = client.json("scene.get_active_obj_properties()");
  EXPECT_EQ(listed.as_record().keys(), (std::vector<std::string>{"a", "mid"}));
  EXPECT_EQ(listed.as_record().at("a").as_record().at("user_data"), Value("second"));
  EXPECT_EQ(client.json("scene.active_objs[1].properties()").as_record().at("user_data"), Value(""))
      << "the first object is still reachable by body id";
  client.command("scene.save()");
  client.json("scene.get_profile()");  // the save has run once this answers
  EXPECT_EQ(parse_json(scene_file()).as_record().at("active_objects").as_list().size(), 2u);
  EXPECT_EQ(finish(client), 0);
}

TEST_F(ServerTest, SaveOfAnEmptyScenePathEndsTheService) {
  // The process is built directly so that the scene path can be empty. It still accepts a client;
  // the save is what fails.
  server_ = std::make_unique<ServerProcess>(
      VANTOREL_SERVER_BIN, ServerArgs{.width = 64, .height = 48, .scene_path = "", .data_dir = fixture_data(), .tmp_dir = {}});
  Client client(*server_);
  client.connection().send("scene.save()\n");
  EXPECT_TRUE(client.wait_closed(20s));
  EXPECT_EQ(server_->wait_exit(20s), 0);
  EXPECT_THAT(server_->stderr_text(), HasSubstr("nothing was loaded"));
}

}  // namespace
}  // namespace vantorel::test
