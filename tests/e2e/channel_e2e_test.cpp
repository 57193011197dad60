/*
 * Drives the real server through one client connection to check how it cuts the byte stream into
 * lines and answers them. Replies come back in the order of the calls, and a call that only sets
 * something sends none. A line that is no call is merely reported on stderr, while a call on an
 * unknown object closes the connection and ends the server with status 0.
 */
#include "e2e_fixture.h"

namespace vantorel::test {
namespace {

TEST_F(ServerTest, LinesTogetherSplitAndBrokenAreHandledInOrder) {
  ServerProcess& server = start("{\"active_objects\": [" + block("b") + "]}");
  Client client(server);
  auto& raw = client.connection();
  raw.send("scene.active_objs_by_name['b'].set_pos([1, 0, 0.1])\nscene.active_objs_by_name['b'].get_pos()\n");
  EXPECT_EQ(parse_json(raw.read_line(10s)), Value::list({1, 0, 0.1}));
  raw.send("scene.active_objs_by_name['b'].set_pos([2, 0, 0.1])\r\nscene.active_objs_by_name['b'].ge");
  // The second line is still cut off in the middle of get_pos, so nothing may be answered until
  // its newline arrives.
  EXPECT_EQ(raw.read_available(100ms), "");
  raw.send("t_pos()\n\nnot a call\nscene.active_objs_by_name['b'].get_pos()\r\n");
  EXPECT_EQ(parse_json(raw.read_line(10s)), Value::list({2, 0, 0.1}));
  EXPECT_EQ(parse_json(raw.read_line(10s)), Value::list({2, 0, 0.1}));
  EXPECT_EQ(client.frame("scene.rtt()").size(), 64u * 48 * 4);
  EXPECT_EQ(raw.read_available(100ms), "") << "nothing follows the frame";
  EXPECT_EQ(finish(client), 0);
  EXPECT_THAT(server.stderr_text(), HasSubstr("'not a call'"));
}

TEST_F(ServerTest, UnknownNameEndsTheServiceInOrder) {
  ServerProcess& server = start("{\"active_objects\": [" + block("b") + "]}");
  Client client(server);
  client.connection().send("scene.active_objs_by_name['nope'].get_pos()\nscene.active_objs_by_name['b'].get_pos()\n");
  EXPECT_TRUE(client.wait_closed(20s));
  EXPECT_EQ(server.wait_exit(20s), 0);
  EXPECT_THAT(server.stderr_text(), HasSubstr("no object named 'nope'"));
  EXPECT_EQ(server.stdout_lines().back(), "vantorel exit!");
}

TEST_F(ServerTest, ObjectsAreReachedByNameAndByBodyId) {
  ServerProcess& server = start("{\"active_objects\": [" + block("a") + ", " + block("b") + "]}");
  Client client(server);
  // The index is a body id, not a place in the list: of two objects, the second answers to 2.
  EXPECT_EQ(client.json("scene.active_objs[2].properties()").as_record().at("name"), Value("b"));
  EXPECT_EQ(client.json("scene.active_objs_by_name['a'].get_scale()"), Value::list({1, 1, 1}));
  client.command("scene.active_objs_by_name['a'].set_user_data({'k': [1]})");
  EXPECT_EQ(client.json("scene.active_objs_by_name['a'].properties()").as_record().at("user_data"),
            Value(Record{{"k", Value::list({1})}}));
  EXPECT_EQ(finish(client), 0);
}

}  // namespace
}  // namespace vantorel::test
