/*
 * Drives a workflow by alternating step calls with state queries on one client, so simulated time
 * moves only by the steps asked for. Each answer is checked for its shape before use, and the loop
 * ends on the first state other than "running", whether the server reported it or a local limit
 * replaced it.
 */
#include "session/stepped_run.h"

#include <stdexcept>

#include "value/literal_writer.h"

namespace vantorel::session {
namespace {

// The result refers into `reply`, which must outlive its use; sim_seconds() takes the number out
// before its temporary reply is gone.
const Value& field(const client::Reply& reply, const char* key, std::string_view line) {
  if (reply.kind != client::ReplyKind::json_line || !reply.json.is_record() || !reply.json.as_record().contains(key))
    throw std::runtime_error("'" + std::string(line) + "' did not answer a record with \"" + key + "\"");
  return reply.json.as_record().at(key);
}

double sim_seconds(client::Client& client) {
  return field(client.call("scene.get_sim_time()"), "seconds", "scene.get_sim_time()").as_number();
}

}  // namespace

RunState run_state_of(const Value& reply) {
  const Value* state = reply.is_record() ? reply.as_record().find("state") : nullptr;
  const Value* node = reply.is_record() ? reply.as_record().find("node") : nullptr;
  if (!state || !state->is_string() || !node || !(node->is_string() || node->is_none()))
    throw std::runtime_error("workflow.get_state() answered " + to_literal(reply));
  return {state->as_string(), *node};
}

RunState read_run_state(client::Client& client) {
  const client::Reply reply = client.call("workflow.get_state()");
  if (reply.kind != client::ReplyKind::json_line) throw std::runtime_error("workflow.get_state() answered no record");
  return run_state_of(reply.json);
}

SteppedRunProgress stepped_run(client::Client& client, const SteppedRunOptions& options,
                               const std::function<void(const SteppedRunProgress&)>& progress, StopFlag stop,
                               const SteppedRunHooks& hooks) {
  client.call("scene.play(False)");
  if (hooks.prepare) hooks.prepare();
  client.call("scene.set_seed(" + std::to_string(options.seed) + ")");
  // The scene's clock need not begin at zero. If it reads 12.5 here and a step answers 15.5, the
  // run has lasted 3 seconds.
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
    // The limit is tested after a whole call, so a run may pass it by up to one call's worth of
    // steps. A state the server has already ended is kept, and the time limit wins over a stop
    // raised during the same call.
    if (now.state == "running" && now.seconds >= options.limit_seconds) now.state = "time limit";
    if (now.state == "running" && stop.raised()) now.state = "interrupted";
    if (progress) progress(now);
    if (now.state != "running") return now;
  }
}

}  // namespace vantorel::session
