#pragma once
// What the server writes back for a call line. The server decides by the type of the call's
// result; raw replies carry no length and no terminator, so the client must know from the
// operation whether a reply comes and how long it is.
#include <span>
#include <string>
#include <string_view>

#include "value/literal_reader.h"

namespace vantorel::client {

enum class ReplyKind {
  nothing,         // none, bool, number or string results, and lines the server drops or fails on
  json_line,       // records and lists: one line of JSON text
  viewport_frame,  // scene.rtt(): width x height x 4 bytes of RGBA, top row first
  object_capture,  // rtt() of a scene object: its size depends on the object's kind (see Client)
};

// Which object a call line reaches, by its root and its steps.
enum class Target { scene, editor, workflow, scene_object, end_effector, plugin, unknown };

Target target_of(const Call& call);

// What `operation` called on `target` answers.
struct ReplyRow {
  Target target;
  std::string_view operation;
  ReplyKind reply;
};
// The rows reply_kind() looks calls up in; any other call answers nothing.
std::span<const ReplyRow> reply_rows();

ReplyKind reply_kind(const Call& call);
// A line that does not parse is dropped by the server: nothing comes back.
ReplyKind reply_kind(std::string_view line);

// The call's root and steps as line text, e.g. "scene.active_objs_by_name['c']".
std::string target_text(const Call& call);

const char* to_string(ReplyKind kind);

}  // namespace vantorel::client
