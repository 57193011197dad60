// What a careless operator, a hostile but honest client or a kill can do, against the real server.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e_fixture.h"
#include "net/unix_stream.h"

namespace vantorel::test {
namespace {

namespace fs = std::filesystem;

// Resident memory of a process in KiB, from the VmRSS line of its /proc status, or -1 when the
// file cannot be read or has no such line.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") return status >> value, value;
    // Skips the rest of the line, so that the next read starts at a key again; the count of 1024
    // bounds how much one call discards.
    status.ignore(1 << 10, '\n');
  }
  return -1;
}

TEST(Reliability, AUserDirectoryGivenAsTmpDirIsRefusedUntouched) {
  TempDir work;
  work.write_file("cell.json", R"({"active_objects": []})");
  work.write_file("notes/keep.txt", "mine");
  const std::string data = work.copy_in(fixture_data(), "data").string();
  const std::string cell = (work.path() / "cell.json").string();
  // Four things that must survive: a folder with a user's file, the data directory in use, the
  // folder that holds both, and a plain file. None carries the server's marker, and each is
  // refused with status 1.
  for (const fs::path& tmp : {work.path() / "notes", fs::path(data), work.path(), work.path() / "cell.json"}) {
    ServerProcess server(VANTOREL_SERVER_BIN, std::vector<std::string>{"64", "48", cell, data, tmp.string()});
    EXPECT_EQ(server.wait_exit(10s), 1) << tmp;
    EXPECT_THAT(server.stderr_text(), HasSubstr("tmp_dir '" + tmp.string() + "'"));
    EXPECT_EQ(server.stdout_text(), "");
  }
  EXPECT_EQ(read_file(work.path() / "notes/keep.txt"), "mine");
  EXPECT_TRUE(fs::exists(fs::path(data) / "stock/plane.urdf"));
  EXPECT_EQ(read_file(work.path() / "cell.json"), R"({"active_objects": []})");
}

TEST(Reliability, UnderAnOpenUmaskOnlyTheOwnerReachesTheSocket) {
  TempDir work;
  // A child process inherits the umask. At 0 it takes no permission bits away, so the modes
  // checked below can only come from the server itself. The old value is put back right after the
  // start, as it holds for the whole test process.
  const mode_t old_mask = ::umask(0);
  ServerProcess server(VANTOREL_SERVER_BIN,
                       std::vector<std::string>{"64", "48", "", fixture_data(), (work.path() / "tmp").string()});
  ::umask(old_mask);
  const fs::path sock = server.wait_serving();
  EXPECT_EQ(fs::status(work.path() / "tmp").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(sock).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // "Serving on" means listening: one attempt, no retry, connects.
  net::UnixStream stream = net::UnixStream::connect(sock, 0ms);
  // Even a connection that never sent a command counts as the client: when it closes, the server
  // ends in order.
  stream.close();
  EXPECT_EQ(server.wait_exit(20s), 0);
}

// A second server given the tmp_dir of a running one is refused, naming the folder, whether it
// would bind the same socket or another; the first is still reached through its socket, and at
// its end it removes its folder.
TEST_F(ServerTest, ASecondServerOnTheTmpDirOfARunningOneIsRefused) {
  scene_dir_.write_file("other.json", R"({"active_objects": []})");
  // First the same scene file as the running server, then another one. In the second round start()
  // replaces the first server, which finish() has already brought to its end.
  for (const char* second_scene : {"cell.json", "other.json"}) {
    ServerProcess& first = start(R"({"active_objects": []})");
    // The first server has to be serving before the second starts, or the two would race for the
    // folder.
    const fs::path sock = first.wait_serving();
    const fs::path tmp = first.work_dir() / "tmp";
    ServerProcess second(VANTOREL_SERVER_BIN,
                         ServerArgs{.width = 64,
                                    .height = 48,
                                    .scene_path = (scene_dir_.path() / second_scene).string(),
                                    .data_dir = first.args().data_dir,
                                    .tmp_dir = tmp.string()});
    EXPECT_EQ(second.wait_exit(20s), 1) << second_scene;
    EXPECT_THAT(second.stderr_text(), HasSubstr("tmp_dir '" + tmp.string() + "' is in use")) << second_scene;
    EXPECT_EQ(second.stdout_text(), "") << second_scene;
    // A refused server must not clean up on its way out: the folder and the socket in it belong to
    // the first one.
    ASSERT_TRUE(fs::exists(sock)) << second_scene;
    Client client(sock, first.viewport());
    EXPECT_EQ(client.json("scene.get_active_obj_properties()"), Value::record()) << second_scene;
    EXPECT_EQ(finish(client), 0);
    EXPECT_FALSE(fs::exists(tmp)) << second_scene;
  }
}

// A server killed outright leaves its folder, socket and lock file behind; the next server given
// that folder takes it over.
TEST_F(ServerTest, TheTmpDirOfAKilledServerIsTakenOver) {
  ServerProcess& killed = start(R"({"active_objects": []})");
  const fs::path sock = killed.wait_serving();
  killed.send_signal(SIGKILL);
  // Death by a signal is reported the way shells do it, as 128 plus the signal's number: 137 for
  // SIGKILL.
  EXPECT_EQ(killed.wait_exit(20s), 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(sock)) << "left behind";
  // Takes over scene, data and temporary directory from the killed server's arguments; server_
  // still holds that object, so they remain readable.
  ServerProcess next(VANTOREL_SERVER_BIN, ServerArgs{.width = 64,
                                                     .height = 48,
                                                     .scene_path = killed.args().scene_path,
                                                     .data_dir = killed.args().data_dir,
                                                     .tmp_dir = killed.args().tmp_dir});
  // Serving on the very same path shows that the stale socket was replaced and the lock left
  // behind did not block the start.
  EXPECT_EQ(next.wait_serving(), sock);
  {
    Client client(next);
    EXPECT_EQ(client.json("scene.get_active_obj_properties()"), Value::record());
  }
  EXPECT_EQ(next.wait_exit(20s), 0);
  EXPECT_FALSE(fs::exists(sock.parent_path()));
}

TEST_F(ServerTest, ShippedModelsCannotBeOverwrittenByPrimitives) {
  ServerProcess& server = start("{\"active_objects\": [" + block("b") + "]}");
  const fs::path data = server.args().data_dir;
  const std::string plane = read_file(data / "stock/plane.urdf");
  Client client(server);
  // A base outside objects/ is turned down with an empty record and the connection stays open,
  // unlike the set_base() below, which costs the client its connection.
  EXPECT_EQ(client.json("editor.add('Cube', 'stock/plane.urdf', [0, 0, 0], [0, 0, 0], [1, 1, 1])"), Value::record());
  EXPECT_EQ(client.json("editor.add('Cube', 'objects/cube/mine.urdf', [0, 0, 0], [0, 0, 0], [1, 1, 1])")
                .as_record()
                .at("base"),
            Value("objects/cube/mine.urdf"));
  // The name 'cube' belongs to the object of the second call; the refused first call took no name.
  client.command("scene.active_objs_by_name['cube'].set_base('stock/plane.urdf')");
  EXPECT_TRUE(client.wait_closed(20s)) << "a refused base fails the command";
  EXPECT_EQ(server.wait_exit(20s), 0);
  EXPECT_THAT(server.stderr_text(), HasSubstr("must lie in the data directory's objects/ folder"));
  EXPECT_EQ(read_file(data / "stock/plane.urdf"), plane);
}

// The outer record counts as one level, so depth - 1 lists go inside it: depth 3 gives {"run":
// [[]]}. The depth must be at least 1, or the repeat count turns negative and wraps around.
std::string nested_document(int depth) {
  return "{\"run\": " + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST_F(ServerTest, AWorkflowTheServerSavesItCanLoadAgain) {
  start(R"({"active_objects": []})");
  {
    Client client(*server_);
    // 511 is the deepest document accepted. A save puts it one level down, under the scene file's
    // "workflow" key, so the file as a whole nests 512 deep.
    client.command("workflow.set('" + nested_document(511) + "')");
    client.command("scene.save()");
    EXPECT_EQ(finish(client), 0);
  }
  // The saved text is read before start() runs and writes it back to cell.json, so the new server
  // loads just what the old one saved.
  ServerProcess& again = start(scene_file());
  Client client(again);
  EXPECT_EQ(nesting_depth(client.json("workflow.get()")), 511u);
  client.command("workflow.set('" + nested_document(512) + "')");
  EXPECT_TRUE(client.wait_closed(20s));
  EXPECT_EQ(again.wait_exit(20s), 0);
  EXPECT_THAT(again.stderr_text(), HasSubstr("the workflow document nests 512 deep"));
}

TEST_F(ServerTest, AnEndlessLineIsDroppedWithBoundedMemoryAndServiceGoesOn) {
  ServerProcess& server = start(R"({"active_objects": []})");
  Client client(server);
  client.json("scene.get_active_obj_properties()");
  // Measured after a first reply, so that what the server needs to start and serve is already in
  // the baseline.
  const long before = resident_kib(server.process().pid());
  const std::string chunk(1 << 20, 'x');
  long peak = 0;
  for (int i = 0; i < 160; ++i) {  // 160 MiB without a line feed: twenty times the cap
    client.connection().send(chunk);
    // Sampled after every 16 MiB, ten times in all, since the growth has to be seen while the line
    // is still coming in.
    if (i % 16 == 15) peak = std::max(peak, resident_kib(server.process().pid()));
  }
  // The line feed ends the oversized line. The request after it is then read as a line of its own,
  // and its reply shows that the connection survived.
  client.connection().send("\n");
  EXPECT_EQ(client.json("scene.get_active_obj_properties()"), Value::record());
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's quarantine keeps freed memory resident on purpose
  // 40 MiB of growth against 160 MiB sent: a server that kept the whole line would go far past it.
  EXPECT_LT(peak - before, 40 * 1024) << "KiB grown: at most the cap and a margin";
#else
  (void)peak;
  (void)before;
#endif
  EXPECT_EQ(finish(client), 0);
  EXPECT_THAT(server.stderr_text(), HasSubstr("line longer than 8388608 bytes dropped"));
  // 160 chunks of 1048576 bytes make 167772160, so the trace tells the full length of the line
  // although its content was dropped.
  EXPECT_THAT(server.stderr_text(), HasSubstr("... (167772160 bytes)"));
  EXPECT_LT(server.stderr_text().size(), 2000u) << "the trace shows only the line's beginning";
}

TEST_F(ServerTest, SigtermEndsInOrderAndSigintStopsAWriteToAClientThatDoesNotRead) {
  {
    ServerProcess& server = start(R"({"active_objects": []})");
    Client client(server);
    client.json("scene.get_active_obj_properties()");
    server.send_signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(20s), 0);
    EXPECT_THAT(server.stderr_text(), HasSubstr("SIGTERM"));
    EXPECT_EQ(server.stdout_lines().back(), "vantorel exit!");
    EXPECT_FALSE(fs::exists(server.work_dir() / "tmp"));
  }
  // start() replaces the first server, which has already exited. A frame of 1024 x 768 pixels at
  // four bytes each is 3 MiB, so eight of them are meant to overfill the socket's buffers.
  ServerProcess& server = start(R"({"active_objects": []})", 1024, 768);
  Client client(server);
  for (int i = 0; i < 8; ++i) client.connection().send("scene.rtt()\n");  // 24 MiB of frames nobody reads
  // Gives the server time to fill those buffers and get stuck in a write, which is where the
  // signal should find it.
  std::this_thread::sleep_for(1500ms);
  server.send_signal(SIGINT);
  EXPECT_EQ(server.wait_exit(20s), 0);
  EXPECT_EQ(server.stdout_lines().back(), "vantorel exit!");
}

TEST_F(ServerTest, SavesFollowLinksAndLeaveNoDebris) {
  start(R"({"active_objects": []})");
  const fs::path dir = scene_dir_.path();
  // Turns the scene path into a link to real.json, so a save that renamed a new file over
  // cell.json would destroy the link.
  fs::rename(dir / "cell.json", dir / "real.json");
  fs::create_symlink("real.json", dir / "cell.json");
  // Leftovers of three shapes: the first has the name of an unfinished save with a six-character
  // ending and must go. The second ends in seven characters and the third lacks the dot and
  // ".saving-", so both must stay.
  scene_dir_.write_file(".real.json.saving-a1B2c3", "{\"trunc");
  scene_dir_.write_file(".real.json.saving-notours", "keep");
  scene_dir_.write_file("real.json.Xy12ab", "keep too");
  Client client(*server_);
  client.command("scene.set_user_data(7)");
  client.command("scene.save()");
  EXPECT_EQ(finish(client), 0);
  EXPECT_TRUE(fs::is_symlink(dir / "cell.json"));
  // The new value stands in the link's target, so the save wrote through the link.
  EXPECT_THAT(read_file(dir / "real.json"), HasSubstr("\"user_data\": 7"));
  EXPECT_FALSE(fs::exists(dir / ".real.json.saving-a1B2c3"));
  EXPECT_TRUE(fs::exists(dir / ".real.json.saving-notours"));
  EXPECT_TRUE(fs::exists(dir / "real.json.Xy12ab"));
}

TEST_F(ServerTest, StartErrorsNameTheFileAndTheKey) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"active_objects": 5})", "active_objects must be a list"},
      {R"({"active_objects": [7]})", "active_objects[0]: it must be a record"},
      {R"({"active_objects": [{"kind": "ActiveObject", "name": 3, "base": "models/block.urdf", "pos": [0, 0, 0], "rot": [0, 0, 0]}]})",
       "active_objects[0]: record key 'name' must be a string"},
  };
  for (const auto& [text, message] : cases) {
    // Each case overwrites cell.json and replaces the server of the case before, which has exited
    // by then.
    ServerProcess& server = start(text);
    EXPECT_EQ(server.wait_exit(20s), 1) << text;
    EXPECT_THAT(server.stderr_text(), HasSubstr("scene file '" + (scene_dir_.path() / "cell.json").string() + "'"));
    // The index in brackets counts from zero, so a message with active_objects[0] points at the
    // first record of the list.
    EXPECT_THAT(server.stderr_text(), HasSubstr(message));
  }
}

}  // namespace
}  // namespace vantorel::test
