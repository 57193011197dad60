// The shipped real-camera cell at work: the real server with the example camera source serving
// the committed frame and the example detection service finding the brick in its depth.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "e2e_fixture.h"
#include "value/literal_reader.h"
#include "value/literal_writer.h"

namespace vantorel::test {
namespace {

namespace fs = std::filesystem;

// The scenes folder is the neighbour of the shipped data directory, so it is reached through the
// parent of that path.
const fs::path kScenes = fs::path(VANTOREL_DATA) / ".." / "scenes";

std::vector<double> numbers_of(const Value& list) {
  std::vector<double> out;
  for (const Value& v : list.items()) out.push_back(v.as_number());
  return out;
}

// Reads only the first three numbers, so a six-number pose can be compared with a bare position.
// Both lists need at least three; the callers check the sizes first.
double distance3(const std::vector<double>& a, const std::vector<double>& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

TEST(RealCameraCell, CaptureDetectAndPickMoveBringTheToolToTheDetectedBrick) {
  // Declared before the processes that use it: locals are destroyed in reverse order, so the
  // directory outlives them.
  TempDir work("vantorel-e2e-realcam");
  const std::string data = work.copy_in(VANTOREL_DATA, "data").string();
  const fs::path scene_dir = work.path() / "scene";
  fs::create_directories(scene_dir);
  fs::copy_file(kScenes / "real_camera_cell.json", scene_dir / "real_camera_cell.json");
  ServerProcess server(VANTOREL_SERVER_BIN, ServerArgs{.width = 160,
                                                       .height = 120,
                                                       .scene_path = (scene_dir / "real_camera_cell.json").string(),
                                                       .data_dir = data,
                                                       .tmp_dir = {}});
  Client client(server);
  const fs::path tmp = server.work_dir() / "tmp";
  const std::string camera = "scene.active_objs_by_name['camera']";
  // The camera's numbers are asked of the running server and handed to the detection service as
  // literals, so both work from the same camera and the scene file stays the one place to change
  // it.
  const std::string intrinsics = to_literal(client.json(camera + ".get_intrinsics()"));
  const std::string extrinsics = to_literal(client.json(camera + ".get_extrinsics()"));
  const fs::path frames = kScenes / "real_camera_frames";
  // Started after the client has connected, because the camera source puts its socket into the
  // server's temporary directory, which has to exist by then.
  Process source(VANTOREL_CAMERA_SOURCE_BIN,
                 {(tmp / "camera.sock").string(), (frames / "colour.png").string(), (frames / "depth.png").string()},
                 work.path());
  Process detect(VANTOREL_DETECT_BIN,
                 {"--tmp-dir", tmp.string(), "--depth", (frames / "depth.png").string(), "--intrinsics", intrinsics,
                  "--extrinsics", extrinsics, "--grasp-depth", "0.005"},
                 work.path());
  // Both services must be listening before the workflow starts, or its first capture or detection
  // could find nobody at the socket.
  ASSERT_TRUE(source.wait_stdout_contains("Listening on", 20s)) << source.stderr_text();
  ASSERT_TRUE(detect.wait_stdout_contains("listening on", 20s)) << detect.stderr_text();

  client.command("workflow.start()");
  // Either ending stops the wait, so a failed run is reported at once by the counts below and not
  // after the full time limit.
  const auto ended = [&] {
    const std::string out = server.stdout_text();
    return out.find("Workflow finished.") != std::string::npos || out.find("Workflow stopped!") != std::string::npos;
  };
  // The run needs about 3 s of simulated time (a route of 180 steps, the settle tests, a second
  // for the gripper); the world moves on while the client pulls frames. The limit only guards
  // against a run that never ends.
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  while (!ended() && std::chrono::steady_clock::now() < give_up) client.frame("scene.rtt()");
  // Asked for while the client is still connected; the server goes away once it has left.
  const std::vector<double> tool = numbers_of(client.json("scene.active_objs_by_name['robot'].get_end_effector_pose()"));
  const std::vector<std::string> lines = server.stdout_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Workflow finished."), 1) << server.stdout_text();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Workflow stopped!"), 0) << server.stdout_text();
  // Counts whole lines equal to this text, so a second capture would make it 2 and fail.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "roi 320 240"), 1) << "one frame captured";
  EXPECT_THAT(detect.stdout_text(), HasSubstr("found 1 pick point(s)"));

  // The detected pick pose, as the runner hands it to the pick move.
  const auto sig = std::find(lines.begin(), lines.end(), "sig pick_move");
  // The line after "sig pick_move" carries its arguments. Cutting the four characters "val "
  // leaves a literal whose first item is the pose: three numbers of position, then three of
  // rotation.
  ASSERT_NE(sig, lines.end()) << server.stdout_text();
  ASSERT_TRUE(sig[1].starts_with("val (")) << sig[1];
  const std::vector<double> target = numbers_of(parse_literal(sig[1].substr(4)).items().at(0));
  ASSERT_EQ(target.size(), 6u);

  // Read from the shipped scene, not from the server's copy, so the expected position does not
  // depend on anything the run did.
  const Value scene = parse_json(read_file(kScenes / "real_camera_cell.json"));
  std::vector<double> brick;
  for (const Value& record : scene.as_record().at("active_objects").items())
    if (record.as_record().at("name") == Value("brick")) brick = numbers_of(record.as_record().at("pos"));
  // The list stays empty when no object is named "brick"; this stops the test before distance3()
  // would index into it.
  ASSERT_EQ(brick.size(), 3u);
  EXPECT_LT(distance3(target, brick), 0.005) << "the committed frame shows the brick where the scene puts it";
  EXPECT_NEAR(target[3], 0.0, 1e-6) << "the tool points down";
  EXPECT_NEAR(target[4], 0.0, 1e-6);

  ASSERT_EQ(tool.size(), 6u);
  // Together with the 5 mm allowed between target and brick, the tool ends at most 15 mm from
  // where the scene puts the brick.
  EXPECT_LT(distance3(tool, target), 0.01) << to_literal(Value::list({tool[0], tool[1], tool[2]}));
  // The remainder folds the difference into the range from -pi to pi, so angles on both sides of
  // the seam count as close: 3.13 and -3.13 differ by 6.26, which becomes about -0.02 and passes.
  EXPECT_LT(std::abs(std::remainder(tool[5] - target[5], 2 * std::numbers::pi)), 0.05) << "turned to the brick";

  client.close();
  EXPECT_EQ(server.wait_exit(20s), 0);
}

}  // namespace
}  // namespace vantorel::test
