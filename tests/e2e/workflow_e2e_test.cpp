// Workflows run by the real server: documents of the detection plugin's nodes and of plain
// objects, checked against the exact lines on standard output.
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e_fixture.h"

namespace vantorel::test {
namespace {

// Each workflow case goes from JSON text to output text: check() writes a node, run() sets and
// starts the document on a fresh server, and run_lines() reduces standard output to the lines that
// the case lists. The shared matrices are pasted both into documents and into expected lines, so
// their spelling matters as much as their values. The two detection tests use the fixture's server
// instead, one with a service process beside it and one without. The last test leaves workflows
// aside and samples the processor time of an idle server through cpu_ticks().
const std::string I = "[[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]";
// A pose with no rotation and the translation (0.1, 0.2, 0.5); a node that receives it as its
// target prints it as [0.1, 0.2, 0.5, 0.0, 0.0, 0.0].
const std::string M = "[[1, 0, 0, 0.1], [0, 1, 0, 0.2], [0, 0, 1, 0.5], [0, 0, 0, 1]]";
// The args line for a call with M as its only pick point. The line shows the arguments as they
// stood before the call, so the point that the call takes is still listed.
const std::string CHECK_ARGS_LINE =
    "args {'eye_to_hand_transform': " + I + ", 'pick_points': [" + M + "]}";

// `points` is the JSON text of a whole list, brackets included. `rest` lands behind the closing
// brace of "args", so it must bring its own leading comma: check("[]", R"(, "next": "b")") ends in
// "pick_points": []}, "next": "b"}.
std::string check(const std::string& points, const std::string& rest = "") {
  return R"({"name": "Orbisk", "fun": "check", "args": {"eye_to_hand_transform": )" + I + R"(, "pick_points": )" +
         points + "}" + rest + "}";
}

// Standard output between "Serving on" and "vantorel exit!", each trace as "<trace>".
std::vector<std::string> run_lines(const ServerProcess& server) {
  std::vector<std::string> out;
  for (const std::string& line : server.stdout_lines()) {
    // Indented lines are taken for the body of a trace and dropped, which keeps file names and
    // frames out of the expected lists. A message that started with two spaces would vanish the
    // same way.
    if (line.starts_with("Serving on") || line.starts_with("add object") || line == "vantorel exit!" ||
        line.starts_with("  ") || line.empty())
      continue;
    out.push_back(line.starts_with("Traceback") ? "<trace>" : line);
  }
  return out;
}

class WorkflowE2E : public ServerTest {
 protected:
  // A server of its own on a scene with one plain block named cube: sets `document`, starts
  // it and sends each line of `then` in a pass after the tick that followed the line before.
  static std::vector<std::string> run(const std::string& document, const std::vector<std::string>& then = {}) {
    // Declared before the server, so it is destroyed after it: the scene and the data copy outlive
    // the process that uses them.
    TempDir dir("vantorel-e2e-workflow");
    dir.write_file("cell.json", R"({"active_objects": [)" + block("cube") + "]}");
    ServerProcess server(VANTOREL_SERVER_BIN, ServerArgs{.width = 32,
                                                         .height = 24,
                                                         .scene_path = (dir.path() / "cell.json").string(),
                                                         .data_dir = dir.copy_in(fixture_data(), "data").string(),
                                                         .tmp_dir = {}});
    Client client(server);
    // The document travels inside a single-quoted string, so it must not contain a single quote
    // itself.
    client.command("workflow.set('" + document + "')");
    client.command("workflow.start()");
    for (const std::string& line : then) {
      client.json("workflow.get()");  // its reply comes after the pass's lines; the next line meets a later pass
      client.command(line);
    }
    // This searches the whole output, so with a restart in `then` the first run's ending already
    // satisfies it.
    const auto ended = [](const std::string& out) {
      return out.find("Workflow finished.") != std::string::npos || out.find("Workflow stopped!") != std::string::npos;
    };
    // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    // After a timeout the lines are still returned, and the caller's comparison shows how far the
    // run got.
    EXPECT_TRUE(server.process().wait_stdout(ended, 20s)) << server.stdout_text();
    // A round trip on the same connection: once it is answered, the server has handled the last
    // line of `then`, even where the wait above was met by an earlier run.
    client.json("workflow.get()");
    client.close();
    EXPECT_EQ(server.wait_exit(20s), 0);
    return run_lines(server);
  }
};

TEST_F(WorkflowE2E, DocumentsAndTheirLines) {
  struct Case {
    const char* what;
    std::string document;
    std::vector<std::string> expected;
  };
  // The undeclared "next" names are deliberate: "x" shows that a matching alt wins over next, and
  // "b" in the error case shows that next is not followed after an error. An error that no alt
  // catches still ends in "Workflow finished."; only a trace ends in "Workflow stopped!". An
  // unknown function fails after its four call lines are printed, an unknown name before any of
  // them.
  const std::vector<Case> cases = {
      {"empty run", R"({"run": "", "declare": {}})", {"Workflow finished."}},
      {"one node", R"({"run": "a", "declare": {"a": )" + check("[" + M + "]") + "}}",
       {"err None", "sig check", "val ()", CHECK_ARGS_LINE, "Workflow finished."}},
      {"next chain hands the target on",
       R"({"run": "a", "declare": {"a": )" + check("[" + M + "]", R"(, "next": "b")") +
           R"(, "b": {"name": "Orbisk", "fun": "check", "args": {"pick_points": []}}}})",
       {"err None", "sig check", "val ()", CHECK_ARGS_LINE, "err None", "sig check",
        "val ([0.1, 0.2, 0.5, 0.0, 0.0, 0.0],)", "args {'pick_points': []}", "<trace>", "Workflow stopped!"}},
      {"alt on failed with next",
       R"({"run": "a", "declare": {"a": )" + check("[]", R"(, "next": "x", "alt": [{"err": "failed", "next": "b"}])") +
           R"(, "b": )" + check("[" + M + "]") + "}}",
       {"err None", "sig check", "val ()", "args {'eye_to_hand_transform': " + I + ", 'pick_points': []}",
        "err failed", "sig check", "val ()", CHECK_ARGS_LINE, "Workflow finished."}},
      {"alt on failed without next",
       R"({"run": "a", "declare": {"a": )" + check("[]", R"(, "alt": [{"err": "failed", "next": "b"}])") +
           R"(, "b": )" + check("[" + M + "]") + "}}",
       {"err None", "sig check", "val ()", "args {'eye_to_hand_transform': " + I + ", 'pick_points': []}",
        "err failed", "sig check", "val ()", CHECK_ARGS_LINE, "Workflow finished."}},
      {"error without alt", R"({"run": "a", "declare": {"a": )" + check("[]", R"(, "next": "b")") + "}}",
       {"err None", "sig check", "val ()", "args {'eye_to_hand_transform': " + I + ", 'pick_points': []}",
        "error failed", "Workflow finished."}},
      {"function missing from the kind's table", R"({"run": "a", "declare": {"a": {"name": "cube", "fun": "generate"}}})",
       {"err None", "sig generate", "val ()", "args {}", "<trace>", "Workflow stopped!"}},
      {"name in neither registry", R"({"run": "a", "declare": {"a": {"name": "r2", "fun": "move"}}})",
       {"<trace>", "Workflow stopped!"}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.document), c.expected) << c.what;
}

TEST_F(WorkflowE2E, SecondStartAndStopThenStart) {
  // Two points, so that a second run still finds one to take.
  const std::string doc = R"({"run": "a", "declare": {"a": )" + check("[" + M + ", " + M + "]") + "}}";
  const std::vector<std::string> one_run = {"err None", "sig check", "val ()",
                                            "args {'eye_to_hand_transform': " + I + ", 'pick_points': [" + M + ", " + M + "]}",
                                            "Workflow finished."};
  std::vector<std::string> expected = one_run;
  // Without a stop in between, a second start adds this one line and calls no node, although the
  // first run has already finished.
  expected.push_back("Workflow has started");
  EXPECT_EQ(run(doc, {"workflow.start()"}), expected);

  expected = one_run;
  // The first run took one of the two points out of the stored document, so this args line lists a
  // single M.
  expected.insert(expected.end(), {"err None", "sig check", "val ()", CHECK_ARGS_LINE, "Workflow finished."});
  EXPECT_EQ(run(doc, {"workflow.stop()", "workflow.start()"}), expected)
      << "the second run takes the point that the first left in the document";
}

TEST_F(WorkflowE2E, AfterAStoppedRunStartOnlySaysSoAndStopThenStartRunsAgain) {
  // The first node takes the one listed point; the second names nothing that exists.
  const std::string doc = R"({"run": "a", "declare": {"a": )" + check("[" + M + "]", R"(, "next": "b")") +
                          R"(, "b": {"name": "r2", "fun": "move"}}})";
  const std::vector<std::string> stopped_run = {"err None", "sig check", "val ()", CHECK_ARGS_LINE, "<trace>",
                                                "Workflow stopped!"};
  std::vector<std::string> expected = stopped_run;
  expected.push_back("Workflow has started");
  EXPECT_EQ(run(doc, {"workflow.start()"}), expected);

  expected = stopped_run;
  // The only point is gone by now, so the first node fails with no alt to catch it. The run ends
  // there, before the second node, which is why no second trace follows.
  expected.insert(expected.end(), {"err None", "sig check", "val ()",
                                   "args {'eye_to_hand_transform': " + I + ", 'pick_points': []}", "error failed",
                                   "Workflow finished."});
  EXPECT_EQ(run(doc, {"workflow.stop()", "workflow.start()"}), expected) << "the new run calls the first node again";
}

TEST_F(WorkflowE2E, DetectionAsksTheDetectionServiceProcess) {
  ServerProcess& server = start(R"({"active_objects": []})");
  Client client(server);
  // Server and service must share this directory, since they meet at the socket Orbisk.sock inside
  // it.
  const std::filesystem::path tmp = server.work_dir() / "tmp";
  Process service(VANTOREL_DETECT_BIN, {"--tmp-dir", tmp.string(), "--point", "0.1,0.2,0.5", "--count", "1"},
                  server.work_dir());
  // Without this wait the workflow could start before the service listens, and the run could end
  // as in the test without a service.
  ASSERT_TRUE(service.wait_stdout_contains("listening", 10s)) << service.stderr_text();
  const std::string doc = R"({"run": "a", "declare": {"a": {"name": "Orbisk", "fun": "detect", "args": )"
                          R"({"vision_flow": "v", "eye_to_hand_transform": )" + I + "}}}}";
  client.command("workflow.set('" + doc + "')");
  client.command("workflow.start()");
  ASSERT_TRUE(server.wait_stdout_contains("Workflow finished.", 20s)) << server.stdout_text();
  // Detection leaves the document as it was set, whereas check takes points out of it.
  EXPECT_EQ(to_json(client.json("workflow.get()"), JsonStyle::Reply), to_json(parse_json(doc), JsonStyle::Reply));
  EXPECT_EQ(finish(client), 0);
  EXPECT_EQ(run_lines(server),
            (std::vector<std::string>{
                "err None", "sig detect", "val ()", "args {'vision_flow': 'v', 'eye_to_hand_transform': " + I + "}",
                "detect sock path " + (tmp / "Orbisk.sock").string(),
                "pick points [{'mat': [[1.0, 0.0, 0.0, 0.1], [0.0, 1.0, 0.0, 0.2], [0.0, 0.0, 1.0, 0.5], [0.0, 0.0, 0.0, 1.0]]}]",
                "Workflow finished."}));
  // Nothing here tells the service to stop: with a count of 1 it is expected to exit by itself.
  EXPECT_EQ(service.wait_exit(10s), 0);
}

TEST_F(WorkflowE2E, DetectionWithoutAServiceStopsTheRunOnly) {
  ServerProcess& server = start(R"({"active_objects": []})");
  Client client(server);
  const std::string doc =
      R"({"run": "a", "declare": {"a": {"name": "Orbisk", "fun": "detect", "args": {"eye_to_hand_transform": )" + I +
      "}}}}";
  client.command("workflow.set('" + doc + "')");
  client.command("workflow.start()");
  EXPECT_EQ(client.json("workflow.get_active_obj_nodes()").as_list().size(), 1u) << "the server goes on";
  EXPECT_EQ(finish(client), 0);
  const std::vector<std::string> lines = run_lines(server);
  // Guards the subtraction below: with fewer than three lines, the unsigned index would wrap
  // around.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "detect sock path " + (server.work_dir() / "tmp" / "Orbisk.sock").string());
  EXPECT_EQ(lines[lines.size() - 2], "<trace>");
  EXPECT_EQ(lines.back(), "Workflow stopped!");
}

// User plus system CPU time of a process so far, in clock ticks (/proc/<pid>/stat fields 14, 15).
long long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Field 2 is the program name in parentheses and may itself contain spaces or parentheses, so
  // the text is cut after the last ")" and the space behind it: "12 (a b) S 1" leaves "S 1". If
  // the file could not be read, substr throws instead of reporting zero ticks.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // Counting starts at 3 because the first field left after the cut is the third of the file.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return utime + stime;
}

TEST_F(ServerTest, AnIdleServerWaitsWithoutUsingTheProcessor) {
  ServerProcess& server = start(R"({"active_objects": [)" + block("cube") + "]}");
  Client client(server);
  // The bodies loaded with the scene rest; the loop passes until they count as still.
  long long used = -1;
  // The start value of -1 lets the loop begin. It ends at the first half second without a tick, or
  // after 20 of them with the last count still in `used`.
  for (int i = 0; i < 20 && used != 0; ++i) {
    const long long before = cpu_ticks(server.process().pid());
    std::this_thread::sleep_for(500ms);
    used = cpu_ticks(server.process().pid()) - before;
  }
  EXPECT_EQ(used, 0) << "half a second of an idle server costs no clock tick";
  // The server still answers after the quiet spell, so it was waiting and not hung.
  EXPECT_EQ(client.json("scene.get_active_obj_properties()").as_record().keys(), std::vector<std::string>{"cube"});
  EXPECT_EQ(finish(client), 0);
}

}  // namespace
}  // namespace vantorel::test
