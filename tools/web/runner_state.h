#pragma once
// Where the workflow runner stands, as the server answers workflow.get_state(), and the states
// that the pages colour the workflow's nodes by. The bridge asks whenever the run may have moved
// on (a start or a stop, simulated time passing, a line on the server's output while it runs),
// at most once per `min_interval`; it never reads the run's progress from the server's output.
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "value/value.h"

namespace vantorel::web {

// A get_state() reply: the run's state ("off", "running", "finished" or "stopped") and the id of
// the node last called ("" for none). Throws std::runtime_error naming a reply of another shape.
struct RunnerReading {
  std::string state = "off";
  std::string node;

  static RunnerReading of(const Value& reply);
  bool operator==(const RunnerReading&) const = default;
};

// The text under `key` of a node record, or "" when it has none.
std::string node_text(const Value& node, std::string_view key);

// Every node of the document's "declare", in its order, with its state: "idle", but for the node
// last called, which has the run's state while the run is not "off".
Value node_states(const Value& document, const RunnerReading& reading);

class RunnerState {
 public:
  using Ask = std::function<Value()>;  // workflow.get_state()'s reply; throws when it has none
  // After a reading that differs from the last one: `node_called` when the run is running on
  // another node than before (or has just started on one).
  using Changed = std::function<void(bool state_changed, bool node_called)>;
  using Failed = std::function<void(const std::string& what)>;  // a refresh_soon() that failed

  RunnerState(boost::asio::io_context& io, Ask ask, std::chrono::milliseconds min_interval, Changed changed, Failed failed);

  // The workflow document whose nodes the states cover.
  void set_document(Value document) { document_ = std::move(document); }
  const Value& document() const { return document_; }
  // The document's node records by id, or nullptr when it has none.
  const Record* declare() const;
  // The node record of `id` in the document, or nullptr.
  const Value* node(const std::string& id) const;

  // Asks the server now; throws what the question threw.
  void refresh();
  // Asks once the rate bound allows, unless a question is due already.
  void refresh_soon();
  void cancel() { timer_.cancel(); }

  const RunnerReading& reading() const { return reading_; }
  bool running() const { return reading_.state == "running"; }
  // The pages' message: {"type": "runner", "state", "node", "nodes": node_states()}.
  Value message() const;

 private:
  Ask ask_;
  std::chrono::milliseconds min_interval_;
  Changed changed_;
  Failed failed_;
  Value document_;
  RunnerReading reading_;
  boost::asio::steady_timer timer_;
  bool due_ = false;
  std::chrono::steady_clock::time_point asked_at_{};
};

}  // namespace vantorel::web
