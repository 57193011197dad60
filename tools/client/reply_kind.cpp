#include "client/reply_kind.h"

#include <algorithm>
#include <array>

#include "value/literal_writer.h"

namespace vantorel::client {
namespace {

bool is_member(const CallStep& step, std::string_view name) {
  return step.kind == CallStep::Kind::Member && step.name == name;
}

bool is_lookup(const CallStep& step) { return step.kind == CallStep::Kind::Lookup; }

// `steps` starts with a registry member followed by its lookup.
bool registry_lookup(const std::vector<CallStep>& steps, std::string_view registry) {
  return steps.size() >= 2 && is_member(steps[0], registry) && is_lookup(steps[1]);
}

Target scene_target(const std::vector<CallStep>& steps) {
  if (steps.empty()) return Target::scene;
  if (!registry_lookup(steps, "active_objs_by_name") && !registry_lookup(steps, "active_objs")) {
    return Target::unknown;
  }
  if (steps.size() == 2) return Target::scene_object;
  if (steps.size() == 3 && is_member(steps[2], "end_effector_obj")) return Target::end_effector;
  return Target::unknown;
}

// Every operation that answers with bytes, and some that answer nothing, listed for the reader;
// all others answer nothing too. tests/services/operation_lists_test.cpp checks that the server
// declares each one.
constexpr std::array kReplyTable = {
    // Scene: the scene record; name -> properties() record of every object; the simulated time
    // run so far (also after stepping a paused scene); the orbit camera (distance, yaw, pitch,
    // target); the rendered view.
    ReplyRow{Target::scene, "get_profile", ReplyKind::json_line},
    ReplyRow{Target::scene, "get_active_obj_properties", ReplyKind::json_line},
    ReplyRow{Target::scene, "get_sim_time", ReplyKind::json_line},
    ReplyRow{Target::scene, "step", ReplyKind::json_line},
    ReplyRow{Target::scene, "get_view", ReplyKind::json_line},
    ReplyRow{Target::scene, "rtt", ReplyKind::viewport_frame},
    // Editor: {name, id, pos} of the ray pick; properties() of the selected or added object
    // ({} when an add fails).
    ReplyRow{Target::editor, "ray", ReplyKind::json_line},
    ReplyRow{Target::editor, "select", ReplyKind::json_line},
    ReplyRow{Target::editor, "add", ReplyKind::json_line},
    ReplyRow{Target::editor, "add_cube", ReplyKind::json_line},
    ReplyRow{Target::editor, "add_cylinder", ReplyKind::json_line},
    ReplyRow{Target::editor, "add_box", ReplyKind::json_line},
    // Workflow: the list of nodes the scene offers; the stored workflow document (a document
    // set to JSON text that is neither an object nor an array would answer nothing); where the
    // runner stands.
    ReplyRow{Target::workflow, "get_active_obj_nodes", ReplyKind::json_line},
    ReplyRow{Target::workflow, "get", ReplyKind::json_line},
    ReplyRow{Target::workflow, "get_state", ReplyKind::json_line},
    ReplyRow{Target::workflow, "start", ReplyKind::nothing},
    ReplyRow{Target::workflow, "stop", ReplyKind::nothing},
    // Every object kind: its record; pos and rot as last set; always [1, 1, 1]; the Pose6 of its
    // body where the physics has it. (get_transparence() has no value and answers nothing.)
    ReplyRow{Target::scene_object, "properties", ReplyKind::json_line},
    ReplyRow{Target::scene_object, "get_pos", ReplyKind::json_line},
    ReplyRow{Target::scene_object, "get_rot", ReplyKind::json_line},
    ReplyRow{Target::scene_object, "get_scale", ReplyKind::json_line},
    ReplyRow{Target::scene_object, "get_body_pose", ReplyKind::json_line},
    // Placer and stacker: the Pose6 of every workpiece spawned, in spawn order.
    ReplyRow{Target::scene_object, "get_workpiece_poses", ReplyKind::json_line},
    // Robot: joint vector; tool pose as a Pose6; Pose6 of given joints; route of joint vectors.
    ReplyRow{Target::scene_object, "get_joints", ReplyKind::json_line},
    ReplyRow{Target::scene_object, "get_end_effector_pose", ReplyKind::json_line},
    ReplyRow{Target::scene_object, "end_pose_from_joint_poses", ReplyKind::json_line},
    ReplyRow{Target::scene_object, "plan", ReplyKind::json_line},
    // Cameras: 3x3 intrinsics; Transform4 extrinsics; the nine roi values; a capture
    // (colour and depth for a simulated camera, nothing for a real one).
    ReplyRow{Target::scene_object, "get_intrinsics", ReplyKind::json_line},
    ReplyRow{Target::scene_object, "get_extrinsics", ReplyKind::json_line},
    ReplyRow{Target::scene_object, "get_roi", ReplyKind::json_line},
    ReplyRow{Target::scene_object, "rtt", ReplyKind::object_capture},
    // End effector: its record. The detection plugin answers nothing.
    ReplyRow{Target::end_effector, "get_properties", ReplyKind::json_line},
};

}  // namespace

std::span<const ReplyRow> reply_rows() { return kReplyTable; }

Target target_of(const Call& call) {
  if (call.root == "scene") return scene_target(call.steps);
  if (call.root == "editor") return call.steps.empty() ? Target::editor : Target::unknown;
  if (call.root != "workflow") return Target::unknown;
  if (call.steps.empty()) return Target::workflow;
  if (call.steps.size() == 2 && registry_lookup(call.steps, "active_plugins_by_name")) return Target::plugin;
  return Target::unknown;
}

ReplyKind reply_kind(const Call& call) {
  const Target target = target_of(call);
  const auto row = std::ranges::find_if(
      kReplyTable, [&](const ReplyRow& r) { return r.target == target && r.operation == call.operation; });
  return row == kReplyTable.end() ? ReplyKind::nothing : row->reply;
}

ReplyKind reply_kind(std::string_view line) {
  try {
    return reply_kind(parse_call_line(line));
  } catch (const ParseError&) {
    return ReplyKind::nothing;
  }
}

std::string target_text(const Call& call) {
  std::string text = call.root;
  for (const CallStep& step : call.steps) {
    if (is_lookup(step)) {
      text += '[';
      append_literal(text, step.key);
      text += ']';
    } else {
      text += '.';
      text += step.name;
    }
  }
  return text;
}

const char* to_string(ReplyKind kind) {
  switch (kind) {
    case ReplyKind::nothing:
      return "nothing";
    case ReplyKind::json_line:
      return "a JSON line";
    case ReplyKind::viewport_frame:
      return "a viewport frame";
    case ReplyKind::object_capture:
      return "an object capture";
  }
  return "?";
}

}  // namespace vantorel::client
