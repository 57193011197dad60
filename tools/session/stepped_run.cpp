#include "session/stepped_run.h"

#include <stdexcept>

namespace vantorel::session {
namespace {

const Value& field(const client::Reply& reply, const char* key, std::string_view line) {
  if (reply.kind != client::ReplyKind::json_line || !reply.json.is_record() || !reply.json.as_record().contains(key))
    throw std::runtime_error("'" + std::string(line) + "' did not answer a record with \"" + key + "\"");
  return reply.json.as_record().at(key);
}

double sim_seconds(client::Client& client) {
  return field(client.call("scene.get_sim_time()"), "seconds", "scene.get_sim_time()").as_number();
}

}  // namespace

RunState read_run_state(client::Client& client) {
  const client::Reply reply = client.call("workflow.get_state()");
  return {field(reply, "state", "workflow.get_state()").as_string(), field(reply, "node", "workflow.get_state()")};
}

SteppedRunProgress stepped_run(client::Client& client, const SteppedRunOptions& options,
                               const std::function<void(const SteppedRunProgress&)>& progress, StopFlag stop,
                               const SteppedRunHooks& hooks) {
  client.call("scene.play(False)");
  if (hooks.prepare) hooks.prepare();
  client.call("scene.set_seed(" + std::to_string(options.seed) + ")");
  const double start = sim_seconds(client);
  client.call("workflow.start()");
  if (hooks.started) hooks.started();
  const std::string step_line = "scene.step(" + std::to_string(options.steps_per_call) + ")";
  SteppedRunProgress now;
  while (true) {
    const client::Reply stepped = client.call(step_line);
    now.seconds = field(stepped, "seconds", step_line).as_number() - start;
    RunState state = read_run_state(client);
    now.state = std::move(state.state);
    now.node = std::move(state.node);
    if (now.state == "running" && now.seconds >= options.limit_seconds) now.state = "time limit";
    if (now.state == "running" && stop.raised()) now.state = "interrupted";
    if (progress) progress(now);
    if (now.state != "running") return now;
  }
}

}  // namespace vantorel::session
