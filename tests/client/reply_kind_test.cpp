/*
 * Checks how the client foretells, from the text of a line alone, what the server will send back.
 * A wrong answer would leave the client waiting for bytes that never come, or leave bytes unread
 * for the next call to trip over. One test covers the kind of reply, the other the path text
 * rebuilt from a parsed call.
 */
#include "client/reply_kind.h"

#include <gtest/gtest.h>

namespace vantorel::client {
namespace {

TEST(ReplyKind, DecidedByTargetAndOperation) {
  // Neither the name's prefix nor the operation alone decides: get_transparence() yields nothing
  // while plan() and add_cube() yield JSON, and rtt() means a viewport frame on the scene but an
  // object capture on an object.
  const std::pair<const char*, ReplyKind> cases[] = {
      {"scene.get_profile()", ReplyKind::json_line},
      {"  scene.get_active_obj_properties( )  \r", ReplyKind::json_line},
      {"scene.get_sim_time()", ReplyKind::json_line},
      {"scene.rtt()", ReplyKind::viewport_frame},
      {"scene.rotate(10, 4)", ReplyKind::nothing},
      {"scene.get_pos()", ReplyKind::nothing},  // object operations are not the scene's
      {"scene.active_objs_by_name['c'].get_pos()", ReplyKind::json_line},
      {"scene.active_objs[3].properties()", ReplyKind::json_line},
      {"scene.active_objs_by_name['c'].get_scale()", ReplyKind::json_line},
      {"scene.active_objs_by_name['c'].get_transparence()", ReplyKind::nothing},
      {"scene.active_objs_by_name['c'].idle()", ReplyKind::nothing},
      {"scene.active_objs_by_name['r'].plan([0.4, 0, 0.3], [3.14, 0, 0], mode='line')", ReplyKind::json_line},
      {"scene.active_objs_by_name['r'].signal_home()", ReplyKind::nothing},
      {"scene.active_objs_by_name['cam'].rtt()", ReplyKind::object_capture},
      {"scene.active_objs[7].end_effector_obj.get_properties()", ReplyKind::json_line},
      {"scene.active_objs_by_name['r'].end_effector_obj.do(True)", ReplyKind::nothing},
      {"scene.active_objs_by_name.get_pos()", ReplyKind::nothing},  // a registry without a lookup
      {"editor.ray(0.5, 0.5)", ReplyKind::json_line},
      {"editor.add_cube([0, 0, 1], [0, 0, 0], [0.1, 0.1, 0.1])", ReplyKind::json_line},
      {"editor.remove('c')", ReplyKind::nothing},
      {"workflow.get()", ReplyKind::json_line},
      {"workflow.get_active_obj_nodes()", ReplyKind::json_line},
      {"workflow.start()", ReplyKind::nothing},
      {"workflow.active_plugins_by_name['Orbisk'].idle()", ReplyKind::nothing},
      {"", ReplyKind::nothing},  // lines that do not parse are dropped
      {"scene.get_profile", ReplyKind::nothing},
      {"scene.rtt(", ReplyKind::nothing},
  };
  for (const auto& [line, kind] : cases) EXPECT_EQ(reply_kind(std::string_view(line)), kind) << line;
}

TEST(ReplyKind, TargetTextRebuildsThePath) {
  // The spaces inside the brackets go, and the key comes back in double quotes, so its apostrophe
  // needs no escape. The operation and its arguments are left out.
  const Call call = parse_call_line("scene.active_objs_by_name[ \"it's\" ].end_effector_obj.do(True)");
  EXPECT_EQ(target_text(call), "scene.active_objs_by_name[\"it's\"].end_effector_obj");
  EXPECT_EQ(target_text(parse_call_line("scene.active_objs[12].rtt()")), "scene.active_objs[12]");
}

}  // namespace
}  // namespace vantorel::client
