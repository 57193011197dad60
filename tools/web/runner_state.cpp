/*
 * Keeps the last reading of the workflow run and reports when a new one differs. refresh() asks
 * through ask_, compares, stores and then calls changed_; refresh_soon() funnels many requests
 * into one timer wait that ends in refresh(). message() and node_states() join a reading with the
 * document, whose node order they follow.
 */
#include "web/runner_state.h"

#include <algorithm>

#include "session/stepped_run.h"

namespace vantorel::web {
namespace {

const Record* declare_of(const Value& document) {
  if (!document.is_record()) return nullptr;
  const Value* declare = document.as_record().find("declare");
  return declare && declare->is_record() ? &declare->as_record() : nullptr;
}

}  // namespace

std::string node_text(const Value& node, std::string_view key) {
  const Value* v = node.is_record() ? node.as_record().find(key) : nullptr;
  return v && v->is_string() ? v->as_string() : "";
}

RunnerReading RunnerReading::of(const Value& reply) {
  session::RunState read = session::run_state_of(reply);
  return {std::move(read.state), read.node.is_string() ? read.node.as_string() : ""};
}

Value node_states(const Value& document, const RunnerReading& reading) {
  Record states;
  if (const Record* declare = declare_of(document)) {
    for (const auto& [id, node] : *declare) {
      const bool last = id == reading.node && reading.state != "off";
      states.set(id, Value(last ? reading.state : "idle"));
    }
  }
  return Value(std::move(states));
}

RunnerState::RunnerState(boost::asio::io_context& io, Ask ask, std::chrono::milliseconds min_interval, Changed changed,
                         Failed failed)
    : ask_(std::move(ask)),
      min_interval_(min_interval),
      changed_(std::move(changed)),
      failed_(std::move(failed)),
      timer_(io) {}

const Record* RunnerState::declare() const { return declare_of(document_); }

const Value* RunnerState::node(const std::string& id) const {
  const Record* nodes = declare();
  return nodes ? nodes->find(id) : nullptr;
}

void RunnerState::refresh() {
  // Set before asking, so a question that throws counts towards the rate bound too.
  asked_at_ = std::chrono::steady_clock::now();
  const RunnerReading now = RunnerReading::of(ask_());
  if (now == reading_) return;
  const bool state_changed = now.state != reading_.state;
  // Going from node a to node b while running gives state_changed false and node_called true.
  const bool node_called = now.state == "running" && !now.node.empty() && (now.node != reading_.node || state_changed);
  // Stored first, so that changed_ finds the new reading in message().
  reading_ = now;
  changed_(state_changed, node_called);
}

void RunnerState::refresh_soon() {
  if (due_) return;
  due_ = true;
  // With a bound of 200 ms and the last question 50 ms ago the wait is 150 ms; a question older
  // than the bound makes it due at once.
  timer_.expires_at(std::max(asked_at_ + min_interval_, std::chrono::steady_clock::now()));
  timer_.async_wait([this](boost::system::error_code ec) {
    // Cleared before refresh(), so that changed_ can ask for another one.
    due_ = false;
    if (ec) return;
    try {
      refresh();
    } catch (const std::exception& e) {
      failed_(e.what());
    }
  });
}

Value RunnerState::message() const {
  return Value(Record{{"type", Value("runner")},
                      {"state", Value(reading_.state)},
                      {"node", reading_.node.empty() ? Value() : Value(reading_.node)},
                      {"nodes", node_states(document_, reading_)}});
}

}  // namespace vantorel::web
