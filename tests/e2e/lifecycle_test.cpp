/*
 * Follows the server process from its arguments to its exit status: refused arguments, broken
 * scene files, an empty world, and the ways a running server is asked to end. Each test starts the
 * real program, waits for its exit with a time limit, and judges it by status, by what it printed
 * and by what became of its temporary directory. An orderly end gives status 0 and "vantorel
 * exit!" as the last line of stdout; a failed start gives status 1.
 */
#include <csignal>
#include <filesystem>
#include <functional>

#include "e2e_fixture.h"

namespace vantorel::test {
namespace {

namespace fs = std::filesystem;

TEST(Lifecycle, FewerThanFiveArgumentsPrintOnlyTheUsage) {
  // Four arguments are one short, as tmp_dir is missing; the status is still 0 and the working
  // directory stays empty.
  ServerProcess server(VANTOREL_SERVER_BIN, std::vector<std::string>{"64", "48", "cell.json", "data"});
  EXPECT_EQ(server.wait_exit(10s), 0);
  EXPECT_EQ(server.stdout_text(), "Useage: program <width> <height> <scene_path> <data_dir> <tmp_dir>\n");
  EXPECT_TRUE(fs::is_empty(server.work_dir()));
}

TEST(Lifecycle, BadWidthFailsBeforeTheTemporaryDirectoryIsTouched) {
  // "tmp" is a relative path and resolves against the server's working directory, which is why the
  // last check looks for it there.
  ServerProcess server(VANTOREL_SERVER_BIN, std::vector<std::string>{"wide", "48", "", fixture_data(), "tmp"});
  EXPECT_EQ(server.wait_exit(10s), 1);
  EXPECT_EQ(server.stdout_text(), "");
  EXPECT_THAT(server.stderr_text(), HasSubstr("'wide'"));
  EXPECT_FALSE(fs::exists(server.work_dir() / "tmp"));
}

TEST(Lifecycle, EmptySceneServesAnEmptyWorldAndShutsDownInOrder) {
  // Six arguments: the sixth is ignored. The temporary directory of an earlier run (marked as the
  // server's own) is emptied first.
  TempDir work;
  work.write_file("tmp/.vantorel-tmp", "");
  work.write_file("tmp/old/stale.txt", "x");
  ServerProcess server(VANTOREL_SERVER_BIN,
                       std::vector<std::string>{"64", "48", "", fixture_data(), (work.path() / "tmp").string(), "extra"});
  EXPECT_EQ(server.wait_serving(), work.path() / "tmp" / ".sock");
  EXPECT_FALSE(fs::exists(work.path() / "tmp" / "old"));
  {
    // The block ends the client's life, and with it the connection; the server exits only after
    // its client has left, so the wait below must stay outside the block.
    Client client(server.socket_path(), {64, 48});
    EXPECT_EQ(client.json("scene.get_active_obj_properties()"), Value::record());
  }
  EXPECT_EQ(server.wait_exit(20s), 0);
  // The whole of stdout is compared, so a new line printed anywhere between start and exit fails
  // this test.
  EXPECT_THAT(server.stdout_lines(), ::testing::ElementsAre("Serving on " + (work.path() / "tmp" / ".sock").string(),
                                                            "vantorel exit!"));
  EXPECT_FALSE(fs::exists(work.path() / "tmp"));
}

TEST(Lifecycle, ScenePathEndingInSlashIsRefusedBeforeAnythingIsTouched) {
  TempDir work;
  ServerProcess server(VANTOREL_SERVER_BIN, std::vector<std::string>{"64", "48", (work.path() / "cells/").string(),
                                                                     fixture_data(), (work.path() / "t/").string()});
  EXPECT_EQ(server.wait_exit(20s), 1);  // no regular file: nothing to load
  EXPECT_THAT(server.stderr_text(), HasSubstr("scene_path '" + (work.path() / "cells/").string() + "'"));
  EXPECT_EQ(server.stdout_text(), "");
  EXPECT_FALSE(fs::exists(work.path() / "t"));
}

struct BrokenScene {
  const char* file;
  const char* error;
};
// GoogleTest finds this overload by its argument's type and names a failing case by the expected
// error instead of by the bytes of the struct.
void PrintTo(const BrokenScene& c, std::ostream* os) { *os << c.error; }

// Joins start() and its scene directory with the parameter, so that each case gets a directory and
// a server of its own.
class BrokenScenes : public ServerTest, public ::testing::WithParamInterface<BrokenScene> {};

// start() writes the text as it stands, so it is the server that meets the broken file. No client
// connects: the process has to end by itself.
TEST_P(BrokenScenes, FailTheStartWithATrace) {
  ServerProcess& server = start(GetParam().file);
  EXPECT_EQ(server.wait_exit(20s), 1);
  EXPECT_THAT(server.stderr_text(), HasSubstr(GetParam().error));
  EXPECT_THAT(server.stdout_text(), ::testing::Not(HasSubstr("vantorel exit!")));
}

// The first text is cut off after 20 characters, so its error points at column 21, one past the
// end. The last one is well formed and fails only when its model file is looked for.
INSTANTIATE_TEST_SUITE_P(
    Lifecycle, BrokenScenes,
    ::testing::Values(BrokenScene{"{\"active_objects\": [", "bad JSON at line 1 column 21"},
                      BrokenScene{"[1, 2]", "does not hold a JSON object"},
                      BrokenScene{"{\"ground_z\": 0}", "lacks 'active_objects'"},
                      BrokenScene{"{\"ground_z\": \"low\", \"active_objects\": []}", "ground_z must be a number"},
                      BrokenScene{R"({"active_objects": [{"name": "x"}]})", "lacks 'kind'"},
                      BrokenScene{R"({"active_objects": [{"kind": "Cubee", "name": "x"}]})", "unknown kind 'Cubee'"},
                      BrokenScene{R"({"active_objects": [{"kind": "ActiveObject", "name": "x", "base": "models/none.urdf", "pos": [0, 0, 0], "rot": [0, 0, 0]}]})",
                                "none.urdf"}));

TEST_F(ServerTest, InterruptEndsTheLoopInOrder) {
  ServerProcess& server = start(R"({"active_objects": []})");
  Client client(server);
  client.command("scene.play()");
  // The reply shows that the server is past its start and serving before the signal is sent.
  client.json("scene.get_active_obj_properties()");
  server.send_signal(SIGINT);
  EXPECT_EQ(server.wait_exit(20s), 0);
  EXPECT_THAT(server.stderr_text(), HasSubstr("SIGINT"));
  EXPECT_EQ(server.stdout_lines().back(), "vantorel exit!");
}

// A long scene.step() (the example cell's run, minutes of work) ends between two steps when a
// signal asks the server to end or the client leaves, and the server then shuts down in order.
TEST(Lifecycle, ALongStepEndsWhenASignalComesOrTheClientLeaves) {
  // Each row holds a label for failure messages, the action that ends the run, and the text which
  // that action must leave on stderr.
  const struct {
    const char* how;
    std::function<void(ServerProcess&, Client&)> end;
    const char* trace;
  } cases[] = {
      {"SIGTERM", [](ServerProcess& s, Client&) { s.send_signal(SIGTERM); }, "SIGTERM asks the service to end"},
      {"SIGINT", [](ServerProcess& s, Client&) { s.send_signal(SIGINT); }, "SIGINT asks the service to end"},
      {"the client leaves", [](ServerProcess&, Client& c) { c.close(); }, "the client has gone"},
  };
  for (const auto& c : cases) {
    // Every case uses up its server, so each starts a new one on a new copy of the cell.
    ShippedCell cell("example_cell.json");
    Client client(cell.server);
    // With play off, the world moves only through the scene.step() below.
    client.command("scene.play(False)");
    client.command("scene.set_seed(1)");
    client.command("workflow.start()");
    client.connection().send_line("scene.step(108000)");
    // Ending the run before the step has begun would leave nothing to interrupt and no "stopped
    // after" trace. This signal is printed by the workflow as the step drives it, so it proves
    // that the step is running.
    ASSERT_TRUE(cell.server.wait_stdout_contains("sig pose_recognize", 60s)) << c.how << ": the step is under way";
    c.end(cell.server, client);
    EXPECT_EQ(cell.server.wait_exit(20s), 0) << c.how;
    EXPECT_THAT(cell.server.stderr_text(), HasSubstr("scene.step(108000) stopped after ")) << c.how;
    EXPECT_THAT(cell.server.stderr_text(), HasSubstr(c.trace)) << c.how;
    EXPECT_EQ(cell.server.stdout_lines().back(), "vantorel exit!") << c.how;
    EXPECT_FALSE(fs::exists(cell.server.work_dir() / "tmp")) << c.how << ": the folder and its socket are gone";
  }
}

}  // namespace
}  // namespace vantorel::test
