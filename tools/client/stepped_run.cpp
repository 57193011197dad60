/*
 * Drives a workflow by repeating two calls, a step of the world and a query of the runner's state,
 * and reports after each pair. The clock is read before the workflow starts, so the seconds
 * reported count from there.
 */
#include "client/stepped_run.h"

#include <stdexcept>

namespace vantorel::client {
namespace {

const Value& field(const Reply& reply, const char* key, std::string_view line) {
  if (reply.kind != ReplyKind::json_line || !reply.json.is_record() || !reply.json.as_record().contains(key))
    throw std::runtime_error("'" + std::string(line) + "' did not answer a record with \"" + key + "\"");
  return reply.json.as_record().at(key);
}

double sim_seconds(Client& client) { return field(client.call("scene.get_sim_time()"), "seconds", "scene.get_sim_time()").as_number(); }

}  // namespace

SteppedRunProgress stepped_run(Client& client, const SteppedRunOptions& options,
                               const std::function<void(const SteppedRunProgress&)>& progress,
                               const volatile std::sig_atomic_t& stop) {
  client.call("scene.play(False)");
  client.call("scene.set_seed(" + std::to_string(options.seed) + ")");
  const double start = sim_seconds(client);
  client.call("workflow.start()");
  const std::string step_line = "scene.step(" + std::to_string(options.steps_per_call) + ")";
  SteppedRunProgress now;
  while (true) {
    const Reply stepped = client.call(step_line);
    now.seconds = field(stepped, "seconds", step_line).as_number() - start;
    const Reply state = client.call("workflow.get_state()");
    now.state = field(state, "state", "workflow.get_state()").as_string();
    now.node = field(state, "node", "workflow.get_state()");
    // Only a running state is relabelled, so a run that finishes in the very step that reaches the
    // limit stays finished. The limit is tested before stop and wins when both hold.
    if (now.state == "running" && now.seconds >= options.limit_seconds) now.state = "time limit";
    if (now.state == "running" && stop) now.state = "interrupted";
    progress(now);
    if (now.state != "running") return now;
  }
}

}  // namespace vantorel::client
