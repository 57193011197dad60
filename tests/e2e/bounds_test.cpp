// Bounds that hold against a careless or hostile client, against the real server: routes and
// queues, model files, point clouds, one line's memory, slow peers, signals at start-up, names
// that become paths.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e_fixture.h"
#include "net/listener.h"
#include "net/unique_fd.h"

namespace vantorel::test {
namespace {

namespace fs = std::filesystem;

// Scene entry for the one robot that the route, queue and model-file tests start with. The name r1
// must match the lookup prefix below, or their commands would fail on the name instead of on the
// limit.
const std::string kRobot =
    R"({"kind": "Robot", "name": "r1", "base": "robots/short_arm/short_arm.urdf", "pos": [0, 0, 0], "rot": [0, 0, 0]})";
// Ends in a dot, so a test appends the method call directly.
const std::string r1 = "scene.active_objs_by_name['r1'].";

// The name goes into the JSON unescaped, so it must hold no quote or backslash. Slashes and dots
// pass through as they are, which the socket name test relies on.
std::string real_camera(const std::string& name) {
  return R"({"kind": "Camera3DReal", "name": ")" + name +
         R"(", "base": "models/camera.urdf", "pos": [0, 0, 1], "rot": [0, 0, 0]})";
}

// A value of /proc/<pid>/status in KiB ("VmRSS:", "VmHWM:").
long status_kib(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  long value = -1;
  // Only the first word of each line is compared: after a mismatch the rest of the line is
  // skipped, up to 1024 characters. A missing key, or a process that has gone and left no status
  // file, gives -1.
  while (status >> word) {
    if (word == key) return status >> value, value;
    status.ignore(1 << 10, '\n');
  }
  return -1;
}

// Ends the client and expects the service to end in order after a failing command whose trace
// holds `reason`.
void expect_failed_command(ServerProcess& server, Client& client, const std::string& reason) {
  // A failing command still ends the server with status 0, so the status alone proves nothing and
  // the reason must be found in stderr. That text is checked last, once the process has exited.
  EXPECT_TRUE(client.wait_closed(30s)) << reason;
  EXPECT_EQ(server.wait_exit(20s), 0) << reason;
  EXPECT_THAT(server.stderr_text(), HasSubstr(reason));
}

// The same 0.1 move without a speed is a route of 180 in the next test, and 180 / 0.0001 gives the
// 1800000 points of the message, a hundred times the 18000 allowed.
TEST_F(ServerTest, ARouteLongerThanARobotMayQueueIsRefusedWithTheLimit) {
  ServerProcess& server = start(R"({"active_objects": [)" + kRobot + "]}");
  Client client(server);
  client.command(r1 + "signal_move(joints=[0.1, 0, 0, 0, 0, 0], speed=1e-4)");
  expect_failed_command(server, client, "speed 0.0001 asks for a route of 1800000.0 points, more than the 18000");
}

TEST_F(ServerTest, TheRobotQueueStopsGrowingAtItsLimit) {
  ServerProcess& server = start(R"({"active_objects": [)" + kRobot + "]}");
  Client client(server);
  client.command("scene.play(False)");  // nothing runs: every call's route stays queued
  // 1000 routes of 180 come to 180000, so the batch is long enough to reach the limit. Each call
  // is short enough to be accepted alone; only their sum is refused.
  std::string calls;
  for (int i = 0; i < 1000; ++i) calls += r1 + "signal_move(joints=[0.1, 0, 0, 0, 0, 0])\n";
  client.connection().send(calls);
  expect_failed_command(server, client, "steps queued; a route of 180 more would pass the limit of 180000");
}

TEST_F(ServerTest, ModelFilesAreReadOnlyWhenRegularSmallAndFewLinked) {
  // Opening a FIFO for reading blocks until a writer appears, and none ever does here. A server
  // that opened it without checking the file type would hang, and the wait for its exit would run
  // out.
  const fs::path fifo = scene_dir_.path() / "tool.urdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Builds a chain of 600 links, l0 to l599, each fixed to the one before it. The 607 in the
  // expected message are these 600 and 7 more.
  std::string many = R"(<robot name="many" kind="Gripper"><link name="l0"/>)";
  for (int i = 1; i < 600; ++i) {
    const std::string k = std::to_string(i), parent = std::to_string(i - 1);
    many += "<link name=\"l" + k + "\"/><joint name=\"j" + k + "\" type=\"fixed\"><parent link=\"l" + parent +
            "\"/><child link=\"l" + k + "\"/></joint>";
  }
  const fs::path wide = scene_dir_.write_file("many.urdf", many + "</robot>");
  // The mass is a word where a number belongs, so the load fails on exactly the text that must not
  // be repeated. The file lies in the scene directory, which the server counts as outside the data
  // directory.
  const fs::path secret = scene_dir_.write_file(
      "secret.urdf", R"(<robot name="r"><link name="a"><inertial><mass value="SECRET-WORD"/></inertial></link></robot>)");
  const std::pair<std::string, std::string> cases[] = {
      {fifo.string(), "'" + fifo.string() + "' is not a regular file"},
      {"/dev/zero", "'/dev/zero' is not a regular file"},
      {wide.string(), "the robot has 607 links, more than the 512 a model may have"},
      {secret.string(), "lies outside the data directory, so the reason (which could quote the file) is not shown"},
  };
  // Each case needs a server of its own, because the refused command ends the service.
  for (const auto& [tool, reason] : cases) {
    ServerProcess& server = start(R"({"active_objects": [)" + kRobot + "]}");
    Client client(server);
    client.command(r1 + "set_end_effector('" + tool + "')");
    expect_failed_command(server, client, reason);
    EXPECT_THAT(server.stderr_text(), ::testing::Not(HasSubstr("SECRET-WORD")));
  }
}

TEST_F(ServerTest, AClearedPointCloudGivesItsMemoryBack) {
  ServerProcess& server = start(R"({"active_objects": [)" + real_camera("camera") + "]}");
  Client client(server);
  std::string points = "[";
  // The trailing comma this leaves before the closing bracket is accepted by the server's reader.
  // The same text serves as both arguments of the draw.
  for (int i = 0; i < 100000; ++i) points += "[0.001, 0.002, 0.003], ";
  points += "]";
  const std::string draw = "scene.active_objs_by_name['camera'].draw_point_cloud(" + points + ", " + points + ")";
  const std::string clear = "scene.active_objs_by_name['camera'].clear_point_cloud()";
  // The query comes first because its reply shows that the commands sent before it have been
  // handled. Without it the memory could be read while a draw or clear is still waiting.
  const auto rss = [&] {
    client.json("scene.get_active_obj_properties()");
    return status_kib(server.process().pid(), "VmRSS:");
  };
  // One draw and clear before the first measurement, so that memory the process takes once and
  // keeps is already in the baseline.
  client.command(draw);
  client.command(clear);
  const long before = rss();
  for (int i = 0; i < 20; ++i) client.command(draw);
  const long drawn = rss();
  client.command(clear);
  const long cleared = rss();
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's quarantine keeps freed memory resident on purpose
  // Proves that the draws really cost memory, or the check after the clear would pass without
  // meaning anything. 40 MiB over two million points is about 21 bytes a point.
  EXPECT_GT(drawn - before, 40 * 1024) << "KiB: two million points are drawn";
  EXPECT_LT(cleared - before, 16 * 1024) << "KiB kept after the clear";
#endif
  // 25 draws of 100000 points fill the limit exactly and are accepted; the next one is refused.
  // This also shows that the clear reset the count, since the 20 earlier draws would otherwise
  // have used up most of it.
  for (int i = 0; i < 25; ++i) client.command(draw);  // 2.5 million points, the limit
  client.command(draw);
  expect_failed_command(server, client, "holds 2500000 points; 100000 more would pass the limit of 2500000");
  (void)drawn;
  (void)cleared;
}

TEST_F(ServerTest, OneLongListInALineCostsAtMostAFewHundredMegabytes) {
  ServerProcess& server = start(R"({"active_objects": []})");
  Client client(server);
  client.json("scene.get_active_obj_properties()");
  // VmHWM is the peak resident size, so memory taken only while the line is parsed counts too,
  // even if it is freed before the reading.
  const long before = status_kib(server.process().pid(), "VmHWM:");
  // Each item takes two bytes, so the line holds about 4.2 million of them and stays just below
  // the 8 MiB cap with its closing text. The 600 MiB allowed below is then about 150 bytes an
  // item.
  std::string line = "scene.set_user_data([";
  while (line.size() < (8u << 20) - 16) line += "0,";
  line += "0])";
  client.command(line);
  EXPECT_EQ(client.json("scene.get_active_obj_properties()"), Value::record());
  const long peak = status_kib(server.process().pid(), "VmHWM:");
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(peak - before, 600 * 1024) << "KiB: the largest line of the smallest items";
#endif
  client.connection().send(std::string((8u << 20) + 1, ' ') + "\n");  // one byte over the cap
  // The overlong line is dropped and gets no reply, so the next reply read belongs to this query.
  // Unlike a refused command, it does not end the service.
  EXPECT_EQ(client.json("scene.get_active_obj_properties()"), Value::record());
  EXPECT_EQ(finish(client), 0);
  EXPECT_THAT(server.stderr_text(), HasSubstr("line longer than 8388608 bytes dropped"));
  (void)peak;
  (void)before;
}

TEST_F(ServerTest, ASaveTooLargeToLoadStopsWritingAtTheLimit) {
  ServerProcess& server = start(R"({"active_objects": []})");
  Client client(server);
  // 199 levels deep, the largest line of zeros: 1.6 GB of indented text if it were all written.
  std::string line = "scene.set_user_data(" + std::string(199, '[');
  while (line.size() < (8u << 20) - 256) line += "0,";
  // Closes the 199 brackets opened above; the 256 bytes held back by the loop leave room for them
  // within the line cap.
  line += "0" + std::string(199, ']') + ")";
  client.command(line);
  client.json("scene.get_active_obj_properties()");
  const long before = status_kib(server.process().pid(), "VmHWM:");
  client.command("scene.save()");
  client.json("scene.get_active_obj_properties()");  // the save has run once this answers
  const long peak = status_kib(server.process().pid(), "VmHWM:");
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(peak - before, 300 * 1024) << "KiB: the save stops writing at the 64 MiB that a load reads";
#endif
  // A refused save leaves the scene file as it was, and the service goes on answering.
  EXPECT_EQ(scene_file(), R"({"active_objects": []})");
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(scene_dir_.path())) beside.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before the comparison.
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"cell.json", "data"})) << "no temporary file is left";
  EXPECT_EQ(finish(client), 0);
  EXPECT_THAT(server.stderr_text(), HasSubstr("the scene would take more than 67108864 bytes, the most that a load reads"));
  (void)peak;
  (void)before;
}

// A view or time record holding a number that is not finite is not JSON (Infinity, NaN).
bool holds_non_finite(const Value& v) {
  // Only floats can be infinite or NaN. Containers are searched to any depth, and an empty one
  // holds nothing that is not finite.
  if (v.is_float()) return !std::isfinite(v.as_number());
  if (v.is_list() || v.is_tuple()) return std::ranges::any_of(v.items(), holds_non_finite);
  if (v.is_record()) {
    for (const auto& [key, item] : v.as_record())
      if (holds_non_finite(item)) return true;
  }
  return false;
}

// The reply line of `call` as strict JSON: parsed, and no NaN or Infinity in it.
Value strict_json(Client& client, const std::string& call) {
  client.connection().send_line(call);
  const std::string reply = client.connection().read_line(20s);
  const Value v = parse_json(reply);
  // Checked apart from the parse, so the test does not depend on parse_json refusing NaN or
  // Infinity by itself.
  EXPECT_FALSE(holds_non_finite(v)) << call << " answered " << reply;
  return v;
}

TEST_F(ServerTest, ViewAndTimeRepliesStayJsonWhateverTheViewIsAskedToDo) {
  const std::string b = "scene.active_objs_by_name['b']";
  // Each row aims at leaving the range of a double: 0.05 to the power 300 is about 5e-391, below
  // the smallest one, and 1e308 twice multiplied passes the largest, about 1.8e308. The rows run
  // in order on one server and the state carries over, so the row that removes b must stay last.
  const std::vector<std::string> kept[] = {
      {std::vector<std::string>(300, "scene.zoom(0.05)")},
      {"scene.pan(10, 6)"},
      {"scene.zoom(1e308)", "scene.zoom(1e308)", "scene.pan(10, 6)"},
      {"scene.pan(1e308, 1e308)", "scene.pan(-1e308, -1e308)"},
      {"scene.rotate(1e308, 1e308)", "scene.rotate(-1e308, -1e308)"},
      {b + ".set_pos([1e308, 1e308, 1e308])", "scene.fit_view()"},
      {b + ".set_pos([-1e308, -1e308, -1e308])", "scene.fit_view()"},
      {"scene.set_time_scale(1000000)", "scene.pan(10, 6)"},
      {"editor.remove('b')", "scene.fit_view()", "scene.pan(10, 6)"},
  };
  ServerProcess& server = start("{\"active_objects\": [" + block("b") + "]}");
  Client client(server);
  for (const auto& lines : kept) {
    for (const std::string& line : lines) client.command(line);
    const Value view = strict_json(client, "scene.get_view()");
    strict_json(client, "scene.get_sim_time()");
    const Record& v = view.as_record();
    const List& t = v.at("target").as_list();
    // What set_view takes, it takes back: the view stays valid.
    client.command("scene.set_view(" + to_json(v.at("distance"), JsonStyle::Reply) + ", " +
                   to_json(v.at("yaw"), JsonStyle::Reply) + ", " + to_json(v.at("pitch"), JsonStyle::Reply) + ", " +
                   to_json(Value(t), JsonStyle::Reply) + ")");
    // Feeding the reported view back must change nothing, which holds only if the numbers are
    // written with enough digits to read back exactly and lie within the ranges set_view accepts.
    EXPECT_EQ(strict_json(client, "scene.get_view()"), view) << lines.back();
  }
  EXPECT_EQ(finish(client), 0);

  // These inputs are refused instead of being clamped, and each refusal ends the service, hence a
  // new server for every line.
  const std::pair<std::string, std::string> refused[] = {
      {"scene.zoom(-1)", "zoom f must be a finite number >= 0, got -1.0"},
      {"scene.set_time_scale(1e308)", "time scale must be a number from 0 (as fast as possible) to 1000000.0, got 1e+308"},
      {"scene.set_view(1e308, 0, -45, [0, 0, 0])", "view distance must be a number from 0.001 to 100000.0, got 1e+308"},
      {"scene.set_view(1, 0, -45, [0, 0, 1e7])", "view target coordinate must be a number from -1000000.0 to 1000000.0"},
  };
  for (const auto& [line, reason] : refused) {
    ServerProcess& refusing = start("{\"active_objects\": []}");
    Client c(refusing);
    c.connection().send_line(line);
    expect_failed_command(refusing, c, reason);
  }
}

TEST_F(ServerTest, SigtermEndsAFrameReadFromASourceThatTricklesBytes) {
  ServerProcess& server = start(R"({"active_objects": [)" + real_camera("camera") + "]}");
  Client client(server);
  net::Listener source((server.work_dir() / "tmp/camera.sock").string());
  source.listen(1);
  volatile std::sig_atomic_t done = 0;
  std::thread trickle([&] {
    net::UniqueFd peer(source.accept(&done));
    if (!peer.valid()) return;
    // The header goes out whole, so the server is already waiting for the rest of the frame when
    // the single bytes begin.
    const unsigned char header[8] = {64, 0, 0, 0, 48, 0, 0, 0};
    ::send(peer.get(), header, sizeof header, MSG_NOSIGNAL);
    // 200 bytes at 100 ms last about 20 s, longer than the 1.5 s pause and the 5 s allowed for the
    // exit together. The server therefore cannot pass just because the source ran dry.
    for (int i = 0; i < 200 && !done; ++i) {  // one byte each 100 ms: every stall limit holds
      // MSG_NOSIGNAL turns a send to a closed peer into an error; the SIGPIPE raised otherwise
      // would kill the test process once the server has gone.
      if (::send(peer.get(), "x", 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(100ms);
    }
  });
  // Stops and joins the thread on every way out of the test, since destroying a thread that is
  // still joinable terminates the program. Declared last, it runs before the thread, flag and
  // listener it needs are destroyed.
  struct Joiner {
    std::thread& thread;
    volatile std::sig_atomic_t& done;
    ~Joiner() {
      done = 1;
      thread.join();
    }
  } joiner{trickle, done};
  client.connection().send("scene.active_objs_by_name['camera'].signal_capture()\n");
  // Gives the server time to connect and get into the slow read before the signal arrives.
  std::this_thread::sleep_for(1500ms);
  server.send_signal(SIGTERM);
  const auto status = server.wait_exit(5s);
  EXPECT_EQ(status, 0) << "the signal ends the wait on the peer";
  EXPECT_EQ(server.stdout_lines().back(), "vantorel exit!");
  EXPECT_FALSE(fs::exists(server.work_dir() / "tmp"));
}

// No client ever connects: the signal is sent as soon as the server is serving, with 3000 objects
// to load, and the exit must still be orderly and remove the tmp directory.
TEST_F(ServerTest, SigtermDuringALongLoadStillCleansUp) {
  std::string objects;
  // Appended piece by piece: a string literal + a temporary string makes GCC 12 warn (-Wrestrict).
  for (int i = 0; i < 3000; ++i) {
    if (i) objects += ", ";
    objects += block(std::string("b").append(std::to_string(i)));
  }
  ServerProcess& server = start(R"({"active_objects": [)" + objects + "]}");
  server.wait_serving();
  server.send_signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(30s), 0);
  EXPECT_EQ(server.stdout_lines().back(), "vantorel exit!");
  EXPECT_FALSE(fs::exists(server.work_dir() / "tmp"));
}

// Joined to the tmp directory unchecked, '../up' would put the socket beside that directory
// instead of in it. The name is checked on both ways in: a bad one in the scene file stops the
// start with status 1, while a bad rename ends a running service with status 0.
TEST_F(ServerTest, ACameraNameCannotMoveItsSocketOutOfTheTmpDir) {
  ServerProcess& refused = start(R"({"active_objects": [)" + real_camera("../../outside") + "]}");
  EXPECT_EQ(refused.wait_exit(20s), 1);
  EXPECT_THAT(refused.stderr_text(), HasSubstr("the camera name '../../outside' cannot name its socket"));

  ServerProcess& server = start(R"({"active_objects": [)" + real_camera("camera") + "]}");
  Client client(server);
  client.command("editor.rename('camera', '../up')");
  expect_failed_command(server, client, "the camera name '../up' cannot name its socket");
}

TEST(Bounds, AControlCharacterInTheSceneFileNameIsRefusedAtStartUp) {
  TempDir work;
  const fs::path scene = work.write_file("a\nb.json", R"({"active_objects": []})");
  // Started without the fixture, so that the test can choose the scene file's name, here one with
  // a newline, byte 0x0a. The refusal must come before anything is printed on stdout and leave no
  // tmp directory.
  ServerProcess server(VANTOREL_SERVER_BIN,
                       std::vector<std::string>{"64", "48", scene.string(), fixture_data(), (work.path() / "tmp").string()});
  EXPECT_EQ(server.wait_exit(10s), 1);
  EXPECT_THAT(server.stderr_text(), HasSubstr("the scene file's name holds the control character \\x0a"));
  EXPECT_EQ(server.stdout_text(), "");
  EXPECT_FALSE(fs::exists(work.path() / "tmp"));
}

}  // namespace
}  // namespace vantorel::test
