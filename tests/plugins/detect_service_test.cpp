// The example detection service as a real process, asked by the detection plugin.
#include <sstream>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <numbers>

#include "peers/png_io.h"
#include "plugins/vision/vision.h"
#include "scene/scene.h"
#include "synthetic_depth.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "value/literal_writer.h"

namespace vantorel::plugins {
namespace {

using namespace std::chrono_literals;

// Starts the detection service as a child process and lets the real Vision plugin query it over
// its socket, so both ends of the exchange are tested together. The service and the plugin share a
// temporary directory, through which the plugin finds the socket. A test waits for the listening
// line, signals a detection and then ticks the plugin until it is idle. The service's count
// matches the number of detections, so its normal exit also shows that each connection was
// answered.
Value identity() {
  return Value::list({Value::list({1, 0, 0, 0}), Value::list({0, 1, 0, 0}), Value::list({0, 0, 1, 0}),
                      Value::list({0, 0, 0, 1})});
}

TEST(DetectService, AnswersEachDetectionWithItsListedPoints) {
  test::TempDir dir("vantorel-detect");
  test::Process service(VANTOREL_DETECT_BIN,
                        {"--tmp-dir", dir.path().string(), "--point", "0.1,0.2,0.5", "--point", "1,1,1", "--count", "2"},
                        dir.path());
  // The plugin connects as soon as it is signalled and fails if nobody listens, so the service has
  // to be ready first.
  ASSERT_TRUE(service.wait_stdout_contains("listening on", 10s)) << service.stderr_text();
  MemoryLogSink log;
  std::ostringstream traces;
  Vision vision("Orbisk", dir.path(), log, traces);
  for (int i = 0; i < 2; ++i) {
    ops::Arguments args;
    args.positional = {identity()};
    vision.signal_detect(args);
    // The plugin works only when ticked, while the service runs at its own pace, so each round
    // pauses briefly. The bound of 100000 rounds, at least 10 s in all, keeps a lost reply from
    // hanging the test.
    for (int polls = 0; polls < 100000 && !vision.idle(); ++polls) {
      vision.update(Scene::default_timestep);
      std::this_thread::sleep_for(100us);
    }
    // With an identity camera pose the first listed point comes out unchanged and with zero
    // angles.
    EXPECT_EQ(to_literal(vision.result()), "(None, [0.1, 0.2, 0.5, 0.0, 0.0, 0.0])");
  }
  EXPECT_EQ(service.wait_exit(10s), 0) << "it ends after the two connections it was told to answer";
  // The log shows both points, although just the first becomes the target.
  EXPECT_NE(log.text().find("pick points [{'mat': [[1.0, 0.0, 0.0, 0.1], [0.0, 1.0, 0.0, 0.2], [0.0, 0.0, 1.0, 0.5], "
                            "[0.0, 0.0, 0.0, 1.0]]}, {'mat': "),
            std::string::npos)
      << log.text();
  EXPECT_EQ(traces.str(), "");
}

// Turns a matrix into nested lists, as the command line options and the plugin take them. It must
// have 3 or 4 columns: any count other than 3 is read as 4.
Value rows_of(const Eigen::MatrixXd& m) {
  List rows;
  for (int r = 0; r < m.rows(); ++r) {
    rows.push_back(m.cols() == 3 ? Value::list({m(r, 0), m(r, 1), m(r, 2)})
                                 : Value::list({m(r, 0), m(r, 1), m(r, 2), m(r, 3)}));
  }
  return Value(std::move(rows));
}

// Ticks a detection of `vision` until it has ended.
Value detect(Vision& vision, const Value& eye_to_hand) {
  ops::Arguments args;
  args.positional = {eye_to_hand};
  vision.signal_detect(args);
  for (int polls = 0; polls < 100000 && !vision.idle(); ++polls) {
    vision.update(Scene::default_timestep);
    std::this_thread::sleep_for(100us);
  }
  // If the bound was reached first, this is still the pending result, and the caller's checks on
  // it fail.
  return vision.result();
}

TEST(DetectService, FindsTheBlockInADepthFileOfEitherFormat) {
  test::TempDir dir("vantorel-detect");
  using detect::test::Top;
  const detect::CameraModel camera = detect::test::camera_at({0.25, 0.1, 1.2}, {std::numbers::pi, 0, 0});
  // With the camera at 1.2 m facing down, this top is 0.435 m away and the floor 1.2 m.
  const Top brick{{0.22, 0.08, 0.765}, 0.0158, 0.4};
  const detect::DepthFrame frame = detect::test::render(camera, {brick});
  {
    std::ofstream raw(dir.path() / "depth.f32", std::ios::binary);
    // The raw file is the bare array of 4-byte floats in the host's byte order, without any
    // header.
    raw.write(reinterpret_cast<const char*>(frame.depth.data()), std::streamsize(frame.depth.size() * 4));
    peers::Image mm{frame.width, frame.height, 1, 16, std::vector<std::uint16_t>(frame.depth.size())};
    // The PNG holds whole millimetres, so 0.435 m is stored as 435. Rounding matters because a
    // float product just below a whole number would lose a millimetre when cut off.
    for (std::size_t k = 0; k < mm.data.size(); ++k) mm.data[k] = std::uint16_t(std::lround(frame.depth[k] * 1000));
    peers::write_png(dir.path() / "depth.png", mm);
  }
  const std::string intrinsics = to_literal(rows_of(camera.K)), extrinsics = to_literal(rows_of(camera.X_WC));
  // The raw file does not tell its dimensions and needs --size, while the PNG carries its own.
  for (const std::vector<std::string>& file : {std::vector<std::string>{"depth.f32", "--size", "320x240"},
                                              std::vector<std::string>{"depth.png"}}) {
    std::vector<std::string> args = {"--tmp-dir", dir.path().string(), "--intrinsics", intrinsics, "--extrinsics",
                                     extrinsics, "--count", "2", "--depth", (dir.path() / file[0]).string()};
    // The first entry is the file name, already joined to the directory above, so just the options
    // after it are added.
    args.insert(args.end(), file.begin() + 1, file.end());
    test::Process service(VANTOREL_DETECT_BIN, args, dir.path());
    ASSERT_TRUE(service.wait_stdout_contains("listening on", 10s)) << service.stderr_text();
    MemoryLogSink log;
    std::ostringstream traces;
    Vision vision("Orbisk", dir.path(), log, traces);
    // The plugin gets the same camera pose as the service. The reply is relative to the camera,
    // and this pose takes it back to the world, where the brick was placed.
    const Value result = detect(vision, rows_of(camera.X_WC));
    // A success has two items and a failure has one, so this stops the test before the second item
    // is read.
    ASSERT_EQ(result.items().size(), 2u) << to_literal(result) << service.stderr_text();
    const auto& target = result.items()[1].items();
    ASSERT_EQ(target.size(), 6u) << to_literal(result);
    EXPECT_NEAR(target[0].as_number(), 0.22, 0.001) << file[0];
    EXPECT_NEAR(target[1].as_number(), 0.08, 0.001) << file[0];
    EXPECT_NEAR(target[2].as_number(), 0.765, 0.001) << file[0];
    EXPECT_NEAR(target[3].as_number(), 0.0, 1e-9) << "the tool points down";
    EXPECT_NEAR(target[4].as_number(), 0.0, 1e-9);
    EXPECT_NEAR(target[5].as_number(), 0.4, 0.03);

    // Moving the file away between the two detections shows that the service does not keep the
    // first frame. The connection is still answered and counted, and the plugin reports a failure
    // because the reply has no pick point.
    std::filesystem::rename(dir.path() / file[0], dir.path() / "moved");  // read anew: now there is nothing
    EXPECT_EQ(to_literal(detect(vision, rows_of(camera.X_WC))), "('failed',)");
    std::filesystem::rename(dir.path() / "moved", dir.path() / file[0]);
    EXPECT_EQ(service.wait_exit(10s), 0);
    EXPECT_NE(service.stdout_text().find("found 1 pick point(s)"), std::string::npos) << service.stdout_text();
    EXPECT_NE(service.stderr_text().find("no pick points: cannot"), std::string::npos) << service.stderr_text();
  }
}

TEST(DetectService, HelpAndBadOptions) {
  test::TempDir dir("vantorel-detect");
  test::Process help(VANTOREL_DETECT_BIN, {"--help"}, dir.path());
  EXPECT_EQ(help.wait_exit(10s), 0);
  EXPECT_NE(help.stdout_text().find("Usage: vantorel-detect"), std::string::npos);
  EXPECT_NE(help.stdout_text().find("Reply format"), std::string::npos);
  // In order: nothing to do, a point with two numbers, an option without its value, an unknown
  // option, intrinsics without extrinsics, matrices of the wrong shape, and extrinsics given with
  // a point instead of a depth file.
  const std::vector<std::vector<std::string>> bad = {
      {}, {"--tmp-dir", dir.path().string(), "--point", "1,2"}, {"--socket"}, {"--frobnicate", "1"},
      {"--tmp-dir", dir.path().string(), "--depth", "d.png", "--intrinsics", "[[1, 0, 0], [0, 1, 0], [0, 0, 1]]"},
      {"--tmp-dir", dir.path().string(), "--depth", "d.png", "--intrinsics", "[[1, 0], [0, 1]]", "--extrinsics", "[]"},
      {"--tmp-dir", dir.path().string(), "--point", "1,2,3", "--extrinsics", "[[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]"}};
  for (const auto& args : bad) {
    test::Process run(VANTOREL_DETECT_BIN, args, dir.path());
    // Each run must end by itself with 2; a service that accepted the options would go on
    // listening and outlast the wait.
    EXPECT_EQ(run.wait_exit(10s), 2);
    EXPECT_NE(run.stderr_text().find("Usage:"), std::string::npos);
  }
}

}  // namespace
}  // namespace vantorel::plugins
