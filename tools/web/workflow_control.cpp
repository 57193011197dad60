/*
 * Turns a page's workflow actions into script lines sent over the channel, and refuses edits to
 * objects named by the running workflow. The runner supplies the run's state; only the pause flag
 * is kept here. acted_ is skipped when an action throws.
 */
#include "web/workflow_control.h"

#include <stdexcept>

#include "web/page_commands.h"

namespace vantorel::web {

void WorkflowControl::act(const std::string& action) {
  if (action == "start") {
    start();
  } else if (action == "stop") {
    channel_.call("workflow.stop()");
    runner_.refresh();
  } else if (action == "pause" || action == "resume") {
    paused_ = action == "pause";
    channel_.call(std::string("scene.play(") + (paused_ ? "False" : "True") + ")");
  } else {
    throw std::invalid_argument("workflow action must be start, stop, pause or resume, got " + literal(Value(action)));
  }
  acted_();
}

void WorkflowControl::start() {
  if (!runner_.declare() || !runner_.document().as_record().contains("run"))
    throw std::invalid_argument("this scene has no workflow document to start");
  // The checks below read the runner's copy of the state, so it is brought up to date first.
  runner_.refresh();
  if (runner_.running()) throw std::invalid_argument("the workflow is running already; stop it first");
  if (runner_.reading().state != "off") channel_.call("workflow.stop()");  // a new run starts from the restored cell
  channel_.call("workflow.start()");
  runner_.refresh();
}

// Does nothing while no workflow runs; otherwise compares the object with each declared node's
// "name".
void WorkflowControl::guard(const std::string& object) const {
  if (!runner_.running()) return;
  const Record* declare = runner_.declare();
  if (!declare) return;
  for (const auto& [id, node] : *declare) {
    if (node_text(node, "name") == object) {
      throw std::invalid_argument(literal(Value(object)) + " takes part in the running workflow (node " + literal(Value(id)) +
                                  "); stop the workflow first");
    }
  }
}

}  // namespace vantorel::web
