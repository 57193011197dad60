// The workflow runner over small documents, against scene objects whose signals the test scripts.
#include <deque>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugins/vision/vision.h"
#include "support/scene_fixture.h"
#include "services/kind_factory.h"
#include "services/workflow.h"
#include "value/json.h"
#include "value/literal_writer.h"

namespace vantorel {
namespace {
using ::testing::ThrowsMessage;

using ::testing::HasSubstr;

// What one signal call does: stay busy for `steps` physics steps, then set `result`; or throw.
struct Outcome {
  // The first entry is the error and the rest are the values handed on. A null first entry means
  // success, so the default is a success without values.
  Value result = Value::tuple({Value()});
  // With 0 the result is set inside the signal call and nothing is queued, so the object is idle
  // before the caller gets control back.
  int steps = 1;
  bool throws = false;
};

// A scene object of a kind with the one signal "generate", scripted by the test.
class Scripted : public ActiveObject {
 public:
  Scripted(Scene& s, const std::string& object_name) : ActiveObject(s, testing::block_record(object_name)) { init(); }
  const char* kind() const override { return "Placer"; }
  const ops::OperationTable& operations() const override {
    static const ops::OperationTable table = ops::OperationTable::extending(
        base_operations(), {ops::any_arguments_operation<Scripted>("signal_generate", [](Scripted& s, const ops::Arguments& a) {
          // The comma runs the signal for its effects and then returns null; the outcome reaches
          // the runner through set_result, not through this return value.
          return s.signal(a), Value();
        })});
    return table;
  }
  void signal(const ops::Arguments& args) {
    // The copy shares its keyword record with the caller's arguments, so entries set further down
    // appear in the recorded call as well. The argument test relies on that when it looks for
    // "added".
    calls.push_back(args);
    if (args.keywords.as_record().contains("shorten")) args.keywords.as_record().at("shorten").as_list().pop_back();
    args.keywords.as_record().set("added", 1);  // a signal's own defaults stay its own
    // Copied before the pop, because the front element is gone afterwards. A call with no script
    // left succeeds without values after one step.
    const Outcome outcome = outcomes.empty() ? Outcome{} : outcomes.front();
    if (!outcomes.empty()) outcomes.pop_front();
    // Thrown after the outcome has left the deque and before any action is queued, so the next
    // start of the same object uses the next outcome.
    if (outcome.throws) throw std::runtime_error("generate broke");
    if (outcome.steps == 0) set_result(outcome.result);
    // With steps = 3 the first two actions only keep the object busy and the third sets the
    // result. Each action holds its own copy of the outcome, since the local one no longer exists
    // when it runs.
    for (int i = 1; i <= outcome.steps; ++i)
      actions.push_back({"step", [this, i, outcome] {
                           if (i == outcome.steps) set_result(outcome.result);
                         }});
  }

  std::deque<Outcome> outcomes;
  std::vector<ops::Arguments> calls;
};

Value failed() { return Value::tuple({Value("failed")}); }
// Puts the null error in front of the values: ok({7}) becomes (None, 7), which the following node
// logs as "val (7,)".
Value ok(std::vector<Value> values = {}) {
  values.insert(values.begin(), Value());
  return Value::tuple(std::move(values));
}

// Log lines, with each trace (a "Traceback" line and its indented lines) as "<trace>".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // Any line indented by two spaces is dropped, so the expected lists do not depend on what a
    // trace contains.
    if (line.starts_with("  ")) continue;
    out.push_back(line.starts_with("Traceback") ? "<trace>" : line);
  }
  return out;
}

// Gives each test a fresh scene, log and workflow. Tests add scripted objects, set a document,
// start the workflow and then drive it by hand with run() or single ticks; nothing advances by
// itself between those calls.
class RunnerTest : public ::testing::Test {
 protected:
  RunnerTest() { scene.set_record(Value(Record{{"active_objects", Value::list()}}), ""); }
  // The registry keeps the object alive, so the returned reference must not be used once the
  // object is removed from it.
  Scripted& add(const std::string& name, std::deque<Outcome> outcomes = {}) {
    auto object = std::make_shared<Scripted>(scene, name);
    object->outcomes = std::move(outcomes);
    scene.registry().add(object);
    return *object;
  }
  // Ticks of one physics step each while a scene action is pending.
  void run(int limit = 500) {
    // The limit stops a document that loops forever from hanging the test, so a test that cares
    // whether the run ended has to check has_pending_action() itself.
    for (int i = 0; i < limit && scene.has_pending_action(); ++i) scene.update_for_tick(scene.timestep());
  }
  std::vector<std::string> lines() const { return lines_of(log.text()); }

  // Declared before the scene, which is given its address: members are destroyed in reverse order,
  // so the log outlives the scene that writes to it.
  MemoryLogSink log;
  Scene scene{64, 48, testing::scene_data_dir(), ".", &log};
  Workflow workflow{scene};
};

using Lines = std::vector<std::string>;

// Each node that is entered writes four lines: the error it was reached with, its function, the
// values handed on and its args. A missing node, name or fun, or args of the wrong type, stops the
// run before those lines; an unknown function stops it after them.
TEST_F(RunnerTest, DocumentsAndTheirTraceLines) {
  // The deques a, b and c script the three objects of those names; an empty one leaves its object
  // with default outcomes.
  struct Case {
    const char* what;
    std::deque<Outcome> a, b, c;
    std::string document;
    Lines expected;
  };
  // The error selects the way on. Without "alt", success follows "next" and an error ends the run.
  // With "alt", entries are compared in order and the first match wins: in "alt on failed with
  // next", "other" is passed over, "failed" leads to n3, and the last entry, which lacks a "next",
  // is not reached. A success takes "next" if there is one; otherwise it needs an entry whose err
  // is null.
  const std::vector<Case> cases = {
      {"empty run", {}, {}, {}, R"({"run": "", "declare": {}})", {"Workflow finished."}},
      {"null run", {}, {}, {}, R"({"run": null, "declare": {}})", {"Workflow finished."}},
      {"one node",
       {{ok({1}), 3}},
       {},
       {},
       R"({"run": "n1", "declare": {"n1": {"name": "a", "fun": "generate", "args": {"k": [1, "x"]}}}})",
       {"err None", "sig generate", "val ()", "args {'k': [1, 'x']}", "Workflow finished."}},
      {"next chain hands on the values",
       {{ok({1, Value("two")})}},
       {{ok()}},
       {},
       R"({"run": "n1", "declare": {"n1": {"name": "a", "fun": "generate", "next": "n2"},
           "n2": {"name": "b", "fun": "generate", "next": ""}}})",
       {"err None", "sig generate", "val ()", "args {}", "err None", "sig generate", "val (1, 'two')", "args {}",
        "Workflow finished."}},
      {"error with next and no alt ends the run",
       {{failed()}},
       {},
       {},
       R"({"run": "n1", "declare": {"n1": {"name": "a", "fun": "generate", "next": "n2"},
           "n2": {"name": "b", "fun": "generate"}}})",
       {"err None", "sig generate", "val ()", "args {}", "error failed", "Workflow finished."}},
      {"alt on failed with next",
       {{failed()}},
       {},
       {{ok()}},
       R"({"run": "n1", "declare": {"n1": {"name": "a", "fun": "generate", "next": "n2",
           "alt": [{"err": "other", "next": "n2"}, {"err": "failed", "next": "n3"}, {"err": "failed"}]},
           "n2": {"name": "b", "fun": "generate"}, "n3": {"name": "c", "fun": "generate"}}})",
       {"err None", "sig generate", "val ()", "args {}", "err failed", "sig generate", "val ()", "args {}",
        "Workflow finished."}},
      {"alt on failed, success follows next",
       {{ok({7})}},
       {{ok()}},
       {},
       R"({"run": "n1", "declare": {"n1": {"name": "a", "fun": "generate", "next": "n2",
           "alt": [{"err": "failed", "next": "n3"}]},
           "n2": {"name": "b", "fun": "generate"}, "n3": {"name": "c", "fun": "generate"}}})",
       {"err None", "sig generate", "val ()", "args {}", "err None", "sig generate", "val (7,)", "args {}",
        "Workflow finished."}},
      {"alt without next matches a null err on success",
       {{ok({7})}},
       {{ok()}},
       {},
       R"({"run": "n1", "declare": {"n1": {"name": "a", "fun": "generate",
           "alt": [{"err": "failed", "next": "n3"}, {"err": null, "next": "n2"}]},
           "n2": {"name": "b", "fun": "generate"}}})",
       {"err None", "sig generate", "val ()", "args {}", "err None", "sig generate", "val (7,)", "args {}",
        "Workflow finished."}},
      {"alt without a matching entry ends the run with its error",
       {{Value::tuple({Value("link error.")})}},
       {},
       {},
       R"({"run": "n1", "declare": {"n1": {"name": "a", "fun": "generate", "alt": [{"err": "failed", "next": "n1"}]}}})",
       {"err None", "sig generate", "val ()", "args {}", "error link error.", "Workflow finished."}},
      {"function missing from the kind's table",
       {},
       {},
       {},
       R"({"run": "n1", "declare": {"n1": {"name": "a", "fun": "move"}}})",
       {"err None", "sig move", "val ()", "args {}", "<trace>", "Workflow stopped!"}},
      {"a kind without signals",
       {},
       {},
       {},
       R"({"run": "n1", "declare": {"n1": {"name": "plain", "fun": "generate"}}})",
       {"err None", "sig generate", "val ()", "args {}", "<trace>", "Workflow stopped!"}},
      {"name in neither registry", {}, {}, {}, R"({"run": "n1", "declare": {"n1": {"name": "zz", "fun": "generate"}}})",
       {"<trace>", "Workflow stopped!"}},
      {"id missing from declare", {}, {}, {}, R"({"run": "n9", "declare": {}})", {"<trace>", "Workflow stopped!"}},
      {"record without fun", {}, {}, {}, R"({"run": "n1", "declare": {"n1": {"name": "a"}}})",
       {"<trace>", "Workflow stopped!"}},
      {"args not a record", {}, {}, {}, R"({"run": "n1", "declare": {"n1": {"name": "a", "fun": "generate", "args": [1]}}})",
       {"<trace>", "Workflow stopped!"}},
      {"a signal that fails stops the run after its second node",
       {{ok({1})}},
       {{Outcome{ok(), 1, true}}},
       {},
       R"({"run": "n1", "declare": {"n1": {"name": "a", "fun": "generate", "next": "n2"},
           "n2": {"name": "b", "fun": "generate", "next": "n1"}}})",
       {"err None", "sig generate", "val ()", "args {}", "err None", "sig generate", "val (1,)", "args {}", "<trace>",
        "Workflow stopped!"}},
      {"Orbisk is found among the plugins",
       {},
       {},
       {},
       R"({"run": "n1", "declare": {"n1": {"name": "Orbisk", "fun": "check", "args": {"eye_to_hand_transform":
           [[1, 0, 0, 1], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]], "pick_points": []}}}})",
       {"err None", "sig check", "val ()",
        "args {'eye_to_hand_transform': [[1, 0, 0, 1], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]], 'pick_points': []}",
        "error failed", "Workflow finished."}},
  };
  for (const Case& c : cases) {
    // A log and scene per case keep the lines of one case out of the next and let every case reuse
    // the same object names.
    MemoryLogSink case_log;
    Scene case_scene(64, 48, testing::scene_data_dir(), ".", &case_log);
    case_scene.set_record(Value(Record{{"workflow", parse_json(c.document)}}), "");
    for (const auto& [name, outcomes] : {std::pair{"a", c.a}, std::pair{"b", c.b}, std::pair{"c", c.c}}) {
      auto object = std::make_shared<Scripted>(case_scene, name);
      object->outcomes = outcomes;
      case_scene.registry().add(object);
    }
    // A plain object whose kind offers no signals, for the case that asks it to generate.
    case_scene.registry().add(make_object(case_scene, "ActiveObject", testing::block_record("plain")));
    Workflow case_workflow(case_scene);
    case_workflow.start();
    for (int i = 0; i < 500 && case_scene.has_pending_action(); ++i) case_scene.update_for_tick(case_scene.timestep());
    // Shows that the run ended by itself and was not merely cut off after 500 ticks.
    EXPECT_FALSE(case_scene.has_pending_action()) << c.what;
    EXPECT_EQ(lines_of(case_log.text()), c.expected) << c.what << "\n" << case_log.text();
    // Neither finishing nor failing clears the flag; that takes stop(), which is why a second
    // start without it does not run again.
    EXPECT_TRUE(case_workflow.running()) << c.what << ": a run that ended keeps the flag";
    EXPECT_EQ(to_json(case_workflow.get(), JsonStyle::Reply), to_json(parse_json(c.document), JsonStyle::Reply))
        << c.what << ": the document is unchanged";
  }
}

TEST_F(RunnerTest, SignalsGetTheArgsAndTheRunnersTwoEntries) {
  // Both nodes name the same object, so its two calls take these outcomes in turn.
  Scripted& a = add("a", {{ok()}, {ok()}});
  workflow.set(R"({"run": "n1", "declare": {"n1": {"name": "a", "fun": "generate", "args": {"k": 2, "shorten": [1, 2, 3]},
                   "next": "n2"}, "n2": {"name": "a", "fun": "generate"}}})");
  workflow.start();
  // The first node's signal is called within start(), before any tick.
  ASSERT_EQ(a.calls.size(), 1u);
  const Record& keywords = a.calls[0].keywords.as_record();
  // The order shows who added what: the document's args come first, then the runner's two entries,
  // then the one the signal set itself.
  EXPECT_EQ(keywords.keys(), (std::vector<std::string>{"k", "shorten", "next_node", "plugins", "added"}));
  const Record& declare = workflow.get().as_record().at("declare").as_record();
  const Record& next_node = keywords.at("next_node").as_record();
  EXPECT_EQ(next_node.at("id"), Value("n2"));
  EXPECT_TRUE(next_node.at("node").same_object(declare.at("n2"))) << "the following node is the document's own";
  // The plugin's entry has the same shape as a signal's result: here a null error and no values.
  EXPECT_EQ(to_literal(keywords.at("plugins")), "{'Orbisk': (None,)}");
  EXPECT_TRUE(a.calls[0].positional.empty());
  run();
  // The runner's entries and "added" are missing here because the signal got a new record, but
  // that record's values are shared: popping from [1, 2, 3] left [1, 2] in the document.
  EXPECT_EQ(to_json(declare.at("n1").as_record().at("args"), JsonStyle::Reply), R"({"k": 2, "shorten": [1, 2]})")
      << "the args record keeps its entries; a list a signal shortens is the document's own";
  ASSERT_EQ(a.calls.size(), 2u);
  // So next_node is either a record or a string, and a signal has to tell them apart before it
  // reads "id" or "node".
  EXPECT_EQ(a.calls[1].keywords.as_record().at("next_node"), Value("node 'n2' has no 'next'"))
      << "without a following node the signal is told why";
}

TEST_F(RunnerTest, SecondStartOnlySaysSoAndStopThenStartRunsAgain) {
  Scripted& a = add("a", {{ok(), 2}, {ok(), 2}});
  workflow.set(R"({"run": "n1", "declare": {"n1": {"name": "a", "fun": "generate"}}})");
  workflow.start();
  run();
  // The run is over but the flag is still set, so this start writes a line and calls no signal.
  workflow.start();
  EXPECT_EQ(a.calls.size(), 1u);
  EXPECT_EQ(lines().back(), "Workflow has started");
  workflow.stop();
  workflow.start();
  run();
  EXPECT_EQ(a.calls.size(), 2u);
  EXPECT_EQ(lines().back(), "Workflow finished.");
}

TEST_F(RunnerTest, AfterAStoppedRunStartOnlySaysSoUntilAStop) {
  // The first outcome throws, the second succeeds; the second is used only if a new run really
  // calls the signal again.
  Scripted& a = add("a", {{ok(), 0, true}, {ok(), 1}});
  workflow.set(R"({"run": "n1", "declare": {"n1": {"name": "a", "fun": "generate"}}})");
  workflow.start();
  // The signal threw inside start(), which logged the failure and returned normally instead of
  // passing the exception on.
  EXPECT_EQ(lines().back(), "Workflow stopped!");
  run();
  // Counted after run(), so that anything a leftover action might write is already included and
  // the next start accounts for exactly one more line.
  const std::size_t written = lines().size();
  workflow.start();
  run();
  EXPECT_EQ(a.calls.size(), 1u) << "the ended run is not started again";
  EXPECT_EQ(lines().size(), written + 1);
  EXPECT_EQ(lines().back(), "Workflow has started");
  EXPECT_FALSE(scene.has_pending_action());

  workflow.stop();
  workflow.start();
  run();
  EXPECT_EQ(a.calls.size(), 2u);
  EXPECT_EQ(lines().back(), "Workflow finished.");
}

// Both starts happen without a tick between them, so a step left over from the first run would
// still be pending beside the second run's own.
TEST_F(RunnerTest, StopThenStartBeforeATickLeavesOnlyTheNewRun) {
  Scripted& a = add("a", {{ok(), 3}, {ok(), 3}, {ok(), 3}, {ok(), 3}});
  Scripted& b = add("b");
  workflow.set(R"({"run": "n1", "declare": {"n1": {"name": "a", "fun": "generate", "next": "n2"},
                   "n2": {"name": "b", "fun": "generate"}}})");
  workflow.start();
  workflow.stop();
  EXPECT_TRUE(a.idle()) << "stop restores the objects";
  workflow.start();
  run();
  EXPECT_EQ(a.calls.size(), 2u);
  // Had the first run's step survived, both steps would have seen the object finish and each would
  // have gone on to n2, calling b twice.
  EXPECT_EQ(b.calls.size(), 1u) << "the earlier run's step dropped out";
  const Lines written = lines();
  EXPECT_EQ(std::count(written.begin(), written.end(), "Workflow finished."), 1);
}

// The node follows itself, so without the stop this run would never end.
TEST_F(RunnerTest, StopDuringARunDropsThePendingStepAndRestores) {
  Scripted& a = add("a", {{ok(), 50}});
  workflow.set(R"({"run": "n1", "declare": {"n1": {"name": "a", "fun": "generate", "next": "n1"}}})");
  workflow.start();
  // One tick uses up one of the 50 steps, which leaves the object busy when stop() comes.
  scene.update_for_tick(scene.timestep());
  EXPECT_FALSE(a.idle());
  workflow.stop();
  EXPECT_TRUE(a.idle());
  EXPECT_FALSE(workflow.running());
  run();
  EXPECT_FALSE(scene.has_pending_action());
  EXPECT_EQ(a.calls.size(), 1u);
  EXPECT_EQ(lines().back(), "args {}") << "nothing is written after the stop";
}

// A signal may finish within its own call, yet the runner reads the result only in a later tick.
TEST_F(RunnerTest, PollsWhileBusyAndNeverFinishesANodeInItsOwnTick) {
  Scripted& a = add("a", {{ok(), 0}});
  workflow.set(R"({"run": "n1", "declare": {"n1": {"name": "a", "fun": "generate"}}})");
  workflow.start();
  EXPECT_TRUE(a.idle()) << "the signal set its result at once";
  EXPECT_NE(lines().back(), "Workflow finished.");
  // No simulated time has to pass: the pending step runs even in a tick of zero seconds.
  scene.update_for_tick(0.0);
  EXPECT_EQ(lines().back(), "Workflow finished.");
}

// Three failures that come up at different moments: looking up the object while polling, reading
// the matching alt entry, and looking up the function. Each must end as a logged stop and not as
// an exception out of the tick or the start.
TEST_F(RunnerTest, FailuresReadingAnOutcomeStopTheRunOnly) {
  add("a", {{ok(), 2}});
  workflow.set(R"({"run": "n1", "declare": {"n1": {"name": "a", "fun": "generate", "alt": [{"next": "n1"}]}}})");
  workflow.start();
  // Removed between the signal call and the reading of its result; the runner looks the object up
  // by name again and no longer finds it.
  scene.registry().remove("a");
  EXPECT_NO_THROW(run()) << "its object is gone";
  EXPECT_EQ(lines().back(), "Workflow stopped!");
  EXPECT_THAT(log.text(), HasSubstr("no scene object and no plugin is named 'a'"));
  EXPECT_FALSE(scene.has_pending_action());

  add("b", {{failed(), 0}});
  // Needed before each new start, as the failed run left the flag set. The log is not emptied, so
  // each part looks for a message of its own.
  workflow.stop();
  workflow.set(R"({"run": "n1", "declare": {"n1": {"name": "b", "fun": "generate", "alt": [{"err": "failed"}]}}})");
  workflow.start();
  EXPECT_NO_THROW(run()) << "an alt entry without next";
  EXPECT_EQ(lines().back(), "Workflow stopped!");
  EXPECT_THAT(log.text(), HasSubstr("an \"alt\" entry of workflow node 'n1' has no \"next\""));

  add("c");
  workflow.stop();
  workflow.set(R"({"run": "n1", "declare": {"n1": {"name": "c", "fun": "capture"}}})");
  workflow.start();
  EXPECT_NO_THROW(run()) << "a function that its object's operations do not offer";
  EXPECT_EQ(lines().back(), "Workflow stopped!");
  EXPECT_THAT(log.text(), HasSubstr("has no workflow function 'capture' (kind Placer)"));
}

TEST_F(RunnerTest, StartNeedsADocumentWithRunAndDeclare) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"declare": {}})", "the workflow document has no \"run\""},
      {R"({"run": ""})", "the workflow document has no \"declare\""},
      {"[]", "the workflow document must be a record, got []"},
  };
  for (const auto& [document, message] : cases) {
    workflow.stop();
    // Takes any JSON text, even a list; the shape is checked only when the workflow starts.
    workflow.set(document);
    EXPECT_THAT([&] { workflow.start(); }, ThrowsMessage<std::invalid_argument>(HasSubstr(message))) << document;
    EXPECT_FALSE(workflow.running()) << document << ": a start that fails leaves the workflow off";
    EXPECT_EQ(workflow.get_state().as_record().at("state"), Value("off")) << document;
  }
  workflow.stop();
  // Removes the entry itself, which is reported as a runtime_error, whereas a malformed document
  // is an invalid_argument.
  scene.record().as_record().erase("workflow");
  EXPECT_THAT([&] { workflow.start(); },
              ThrowsMessage<std::runtime_error>(HasSubstr("the scene record holds no workflow")));
}

}  // namespace
}  // namespace vantorel
