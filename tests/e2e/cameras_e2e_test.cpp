// The cameras against the real server, with the example peers as real processes.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <filesystem>
#include <set>

#include "e2e_fixture.h"
#include "value/literal_reader.h"
#include "value/literal_writer.h"

namespace vantorel::test {
namespace {

namespace fs = std::filesystem;

// pos and rot are JSON text, not numbers. extra is placed right before the closing brace, so it
// must start with a comma when it is not empty.
std::string camera(const std::string& kind, const std::string& name, const std::string& pos, const std::string& rot,
                   const std::string& extra = "") {
  return R"({"kind": ")" + kind + R"(", "name": ")" + name + R"(", "base": "models/camera.urdf", "pos": )" + pos +
         R"(, "rot": )" + rot + extra + "}";
}

std::string block_at(const std::string& name, const std::string& pos) {
  return R"({"kind": "ActiveObject", "name": ")" + name + R"(", "base": "models/block.urdf", "pos": )" + pos +
         R"(, "rot": [0, 0, 0]})";
}

// Gives the object without a trailing dot; callers append the dot and the method.
std::string obj(const std::string& name) { return "scene.active_objs_by_name['" + name + "']"; }

// The buffer holds rows of four-byte floats, top row first: row 60, column 80 at width 160 starts
// at byte (60 * 160 + 80) * 4 = 38720. The bytes are copied out because a string's data need not
// be aligned for a float. The pixel must lie inside the image, as nothing checks it here.
float depth_at(const std::string& depth, int width, int row, int column) {
  float z = 0;
  std::memcpy(&z, depth.data() + (static_cast<std::size_t>(row) * width + column) * 4, 4);
  return z;
}

// Viewport frames until one differs from `than` (the world advances only while the server works,
// so a queued drawing shows after some calls), at most 100.
std::string frame_unlike(Client& client, const std::string& than) {
  // If no frame differs within 100 calls, the last one is returned all the same, so the caller has
  // to compare it again.
  std::string frame;
  for (int k = 0; k < 100 && (frame.empty() || frame == than); ++k) frame = client.frame("scene.rtt()");
  return frame;
}

// Comparing the reply text pins each number to its last digit and tells 1280 from 1280.0.
std::string reply_json(const Value& v) { return to_json(v, JsonStyle::Reply); }

std::vector<std::string> keys_of(const Value& record) { return record.as_record().keys(); }

// A socket that takes connections into its backlog and never reads from them.
class DeafListener {
 public:
  explicit DeafListener(const fs::path& path) : path_(path) {
    // The address is zeroed and one byte is held back from the copy, so the path always ends in a
    // null byte.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // After listen the kernel completes connections by itself, so a client connects and can write
    // although accept is never called.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0)
      throw std::runtime_error("cannot listen on " + path.string());
  }
  // Closing a Unix socket leaves its file in place, so the path is removed separately.
  ~DeafListener() {
    ::close(fd_);
    fs::remove(path_);
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

// Adds the peer processes to the server fixture. A test starts the server first, because tmp_dir
// asks it for its directory, then starts a peer on a socket there, and only then sends the command
// that makes a camera connect.
class CamerasE2E : public ServerTest {
 protected:
  fs::path tmp_dir() const { return server_->work_dir() / "tmp"; }
  Process& peer(const std::string& binary, const std::vector<std::string>& args) {
    peers_.push_back(std::make_unique<Process>(binary, args, scene_dir_.path()));
    // Waits until the peer says it is listening; a capture sent earlier could find no socket and
    // fail.
    EXPECT_TRUE(peers_.back()->wait_stdout_contains("Listening on", 20s)) << peers_.back()->stderr_text();
    return *peers_.back();
  }
  // Held by pointer, so a reference returned by peer stays valid when the vector grows with the
  // next one.
  std::vector<std::unique_ptr<Process>> peers_;
};

// The order matters, since keys_of lists the keys as the record holds them and the vectors are
// compared item by item.
const std::vector<std::string> camera_keys{"kind",     "name",     "base",        "pos", "rot",
                                           "scale",    "user_data", "focal",      "fov", "pixels_w",
                                           "pixels_h", "sample_rate", "roi",      "intrinsics", "extrinsics"};

// The real camera is given sample_num in the scene but reports and saves the value as sample_rate.
// No other key may appear.
TEST_F(CamerasE2E, BothKindsReportTheirDefaultsInKeyOrderAndSaveThem) {
  ServerProcess& server = start(R"({"active_objects": [)" + camera("Camera3D", "cam", "[0, 0, 1.5]", "[0, 0, 0]") +
                                ", " + camera("Camera3DReal", "real", "[0, 0, 1]", "[0, 0, 0]", R"(, "sample_num": 50000)") +
                                "]}");
  Client client(server);
  const Value sim = client.json(obj("cam") + ".properties()");
  EXPECT_EQ(keys_of(sim), camera_keys);
  EXPECT_EQ(to_json(sim, JsonStyle::Reply).substr(0, 20), R"({"kind": "Camera3D",)");
  EXPECT_EQ(reply_json(sim.as_record().at("fov")), "0.3560471674068432");
  // The focal length in pixels follows from the angle above: half the height over the tangent of
  // half the angle, 384 / tan(0.17802), is about 2134.18. The image centre is 512, 384.
  EXPECT_EQ(reply_json(client.json(obj("cam") + ".get_intrinsics()")),
            "[[2134.1822721604353, 0.0, 512.0], [0.0, 2134.1822721604353, 384.0], [0.0, 0.0, 1.0]]");
  const Value real = client.json(obj("real") + ".properties()");
  EXPECT_EQ(keys_of(real), camera_keys);
  EXPECT_EQ(reply_json(real.as_record().at("sample_rate")), "50000");
  EXPECT_EQ(reply_json(client.json(obj("real") + ".get_intrinsics()")),
            "[[2177.7722187332006, 0.0, 512.0], [0.0, 2177.7722187332006, 384.0], [0.0, 0.0, 1.0]]");
  client.command(obj("cam") + ".set_focal(0.02)");
  // The tangent of half the angle falls from about 0.17993 to 0.08996, half as much, as it must
  // when the focal length doubles.
  EXPECT_EQ(reply_json(client.json(obj("cam") + ".properties()").as_record().at("fov")), "0.17944532273804273");
  client.command(obj("real") + ".set_intrinsics([[1000.0, 0.0, 640.0], [0.0, 1000.0, 360.0], [0.0, 0.0, 1.0]])");
  // The centre 640, 360 reads back unchanged, and twice 640 is the pixels_w of 1280.0 saved below.
  // The 1000.0 reads back as 562.5, which is 1000 * 720 / 1280, so set and get are not a plain
  // round trip.
  EXPECT_EQ(reply_json(client.json(obj("real") + ".get_intrinsics()")),
            "[[562.5, 0.0, 640.0], [0.0, 562.5, 360.0], [0.0, 0.0, 1.0]]");
  client.command("scene.save()");
  // Its reply shows that the save before it has run; only then is the scene file read.
  client.json("scene.get_profile()");
  const Value saved = parse_json(scene_file()).as_record().at("active_objects");
  EXPECT_EQ(keys_of(saved.as_list()[1]), camera_keys);  // sample_rate, no sample_num
  EXPECT_EQ(reply_json(saved.as_list()[1].as_record().at("pixels_w")), "1280.0");
  EXPECT_EQ(finish(client), 0);
}

TEST_F(CamerasE2E, RttRepliesColourThenMetricDepthWithoutTheRegionOfInterest) {
  // Looking down from 1.5 m at a 0.2 m block centred at 0.5 m: its top is 0.9 m away. The second
  // camera looks level, so the top of its image is empty.
  ServerProcess& server = start(
      R"({"active_objects": [)" + block_at("block", "[0, 0, 0.5]") +
      ", " + camera("Camera3D", "cam", "[0, 0, 1.5]", "[0, 0, 0]", R"(, "pixels_w": 160, "pixels_h": 120)") + ", " +
      camera("Camera3D", "level", "[0, -2, 0.5]", "[1.5707963267948966, 0, 0]", R"(, "pixels_w": 40, "pixels_h": 30)") +
      "]}", 160, 120);
  Client client(server);
  const client::Reply reply = client.call(obj("cam") + ".rtt()");
  ASSERT_EQ(reply.buffers.size(), 2u);
  // Both buffers take four bytes a pixel: one byte for each RGBA channel in the first, one float
  // in the second.
  EXPECT_EQ(reply.buffers[0].size(), 160u * 120 * 4);
  EXPECT_EQ(reply.buffers[1].size(), 160u * 120 * 4);
  // Row 60, column 80 is the middle of the 160 by 120 image, where the camera looks straight down
  // on the block.
  EXPECT_NEAR(depth_at(reply.buffers[1], 160, 60, 80), 0.9, 0.001);
  EXPECT_EQ(static_cast<unsigned char>(reply.buffers[0][(60 * 160 + 80) * 4 + 3]), 255);  // alpha of an RGBA pixel

  const client::Reply level = client.call(obj("level") + ".rtt()");
  ASSERT_EQ(level.buffers.size(), 2u);
  // A pixel that shows nothing has the depth 999.99, not zero or infinity.
  EXPECT_FLOAT_EQ(depth_at(level.buffers[1], 40, 0, 0), 999.99f);

  // The box sits on the block's top face, in the middle of the camera's view.
  client.command(obj("cam") + ".set_roi(0, 0, 0.9, 0, 0, 0, 0.1, 0.1, 0.1)");
  client.command(obj("cam") + ".draw_roi()");
  // The box is hidden only while the camera renders. The colour must match the earlier capture
  // byte for byte, and the two viewport frames below then prove that the box was really drawn and
  // came back.
  const client::Reply boxed = client.call(obj("cam") + ".rtt()");
  EXPECT_EQ(boxed.buffers[0], reply.buffers[0]);  // the box is not in the image
  const std::string with_box = client.frame("scene.rtt()");
  client.command(obj("cam") + ".draw_roi(False)");
  const std::string without_box = client.frame("scene.rtt()");
  EXPECT_NE(with_box, without_box);  // ...but it was shown again after the capture
  EXPECT_EQ(finish(client), 0);
}

TEST_F(CamerasE2E, CapturesGoToTheSinkAsFilesAndADeafSinkHoldsTheServerOnlyForTheBound) {
  ServerProcess& server = start(R"({"active_objects": [)" + block("block") + ", " +
                                camera("Camera3D", "cam", "[0, 0, 1.5]", "[0, 0, 0]", R"(, "pixels_w": 64, "pixels_h": 48)") +
                                ", " + camera("Camera3D", "deaf", "[0, 0, 1.5]", "[0, 0, 0]", R"(, "pixels_w": 640, "pixels_h": 480)") +
                                "]}");
  Client client(server);
  const fs::path out = scene_dir_.path() / "captures";
  // Given a count of 1, the sink ends by itself after one capture, so waiting for its exit is
  // enough to know that the files are complete.
  Process& sink = peer(VANTOREL_CAPTURE_SINK_BIN, {(tmp_dir() / "cam.sock").string(), out.string(), "--width", "64",
                                                   "--height", "48", "--count", "1"});
  client.command(obj("cam") + ".signal_capture()");
  ASSERT_EQ(sink.wait_exit(20s), 0) << sink.stderr_text();
  EXPECT_THAT(sink.stdout_text(), HasSubstr("capture 1 written"));
  const std::string depth = read_file(out / "capture-0001-depth.f32");
  const client::Reply reply = client.call(obj("cam") + ".rtt()");
  // The .f32 file holds the raw depth buffer, equal byte for byte to a direct rtt of the same
  // unmoved scene.
  EXPECT_EQ(depth, reply.buffers[1]);
  EXPECT_TRUE(fs::file_size(out / "capture-0001-colour.png") > 0);
  EXPECT_TRUE(fs::file_size(out / "capture-0001-depth.png") > 0);

  {
    // At 640 by 480 each buffer is 1228800 bytes, far more than a default socket buffer holds, so
    // the send to a peer that never reads must stall. The reply to get_pos then shows that the
    // server gave up and went on.
    DeafListener deaf(tmp_dir() / "deaf.sock");
    client.command(obj("deaf") + ".signal_capture()");
    EXPECT_EQ(client.json(obj("block") + ".get_pos()"), Value::list({0, 0, 0.1}));  // the server went on
  }
  EXPECT_EQ(finish(client), 0);
}

TEST_F(CamerasE2E, ARealCameraShowsTheSourcesFramesAsACloudAndKeepsItOnFailure) {
  ServerProcess& server = start(R"({"active_objects": [)" +
                                camera("Camera3DReal", "real", "[0, 0, 1.5]", "[3.141592653589793, 0, 0]") + "]}",
                                320, 240);
  Client client(server);
  // The baseline for the whole test: a frame equal to it means that no cloud is shown.
  const std::string empty = client.frame("scene.rtt()");
  client.call(obj("real") + ".rtt()");  // nobody listens: failed, nothing drawn
  EXPECT_EQ(client.frame("scene.rtt()"), empty);

  Process& source = peer(VANTOREL_CAMERA_SOURCE_BIN,
                         {(tmp_dir() / "real.sock").string(), "--pattern", "1280x720@0.5", "--count", "1"});
  client.call(obj("real") + ".rtt()");
  const std::string cloud = frame_unlike(client, empty);  // drawn at the camera's next physics step
  EXPECT_NE(cloud, empty);
  // The source leaves after its single frame. Waiting for that makes sure the next rtt finds
  // nobody and tests the failure, not a second frame.
  EXPECT_EQ(source.wait_exit(20s), 0);

  client.call(obj("real") + ".rtt()");  // the source has gone: the cloud stays
  EXPECT_EQ(client.frame("scene.rtt()"), cloud);
  client.command(obj("real") + ".clear_point_cloud()");
  EXPECT_EQ(client.frame("scene.rtt()"), empty);

  // The last column is the position, 0.5, 0, 1.5. The rotation part, with 1, -1, -1 on its
  // diagonal, is a half turn about x, so the printed angles start with 3.14159.
  client.command(obj("real") + ".set_extrinsics([[1, 0, 0, 0.5], [0, -1, 0, 0], [0, 0, -1, 1.5], [0, 0, 0, 1]])");
  EXPECT_EQ(client.json(obj("real") + ".get_pos()"), Value::list({0.5, 0.0, 1.5}));
  client.command(obj("real") + ".signal_check()");
  EXPECT_EQ(finish(client), 0);
  EXPECT_THAT(server.stdout_text(), HasSubstr("roi 1280 720\n"));
  EXPECT_THAT(server.stdout_text(), HasSubstr("[0.5, 0.0, 1.5] [3.14159"));
}

TEST_F(CamerasE2E, CameraSinkAndSourceWorkTogetherFromFiles) {
  // A simulated capture written by the sink is served by the source to a real camera.
  ServerProcess& server = start(R"({"active_objects": [)" + block("block") + ", " +
                                camera("Camera3D", "cam", "[0, 0, 1.5]", "[0, 0, 0]", R"(, "pixels_w": 128, "pixels_h": 96)") +
                                ", " + camera("Camera3DReal", "real", "[1, 0, 1.5]", "[3.141592653589793, 0, 0]") + "]}");
  Client client(server);
  const fs::path out = scene_dir_.path() / "captures";
  Process& sink = peer(VANTOREL_CAPTURE_SINK_BIN, {(tmp_dir() / "cam.sock").string(), out.string(), "--width", "128",
                                                   "--height", "96", "--count", "1"});
  client.command(obj("cam") + ".signal_capture()");
  ASSERT_EQ(sink.wait_exit(20s), 0) << sink.stderr_text();
  // The PNG and the raw float depth must both be served. Each source exits after one frame, which
  // leaves the same socket path to the next.
  for (const char* depth : {"capture-0001-depth.png", "capture-0001-depth.f32"}) {
    Process& source = peer(VANTOREL_CAMERA_SOURCE_BIN, {(tmp_dir() / "real.sock").string(),
                                                        (out / "capture-0001-colour.png").string(),
                                                        (out / depth).string(), "--count", "1"});
    client.call(obj("real") + ".rtt()");
    EXPECT_EQ(source.wait_exit(20s), 0) << depth;
  }
  EXPECT_EQ(finish(client), 0);
  // One line for each of the two frames, both with the size of the simulated capture, so the size
  // survived the way through the files.
  EXPECT_THAT(server.stdout_text(), HasSubstr("roi 128 96\nroi 128 96\n"));
}

TEST_F(CamerasE2E, PoseRecognitionInAWorkflowFindsEachStackedBoxOnceAndNoRegisteredObject) {
  // The stacker (its own model has no collision shape) lays boxes on the ground around the
  // origin; a registered block stands at the edge of the camera's view.
  ServerProcess& server = start(
      R"({"active_objects": [)" + block_at("block", "[0.25, 0, 0.1]") + ", " +
      R"({"kind": "Stacker", "name": "s", "base": "models/camera.urdf", "pos": [0, 0, 0], "rot": [0, 0, 0]}, )" +
      camera("Camera3D", "cam", "[0, 0, 1.5]", "[0, 0, 0]", R"(, "pixels_w": 32, "pixels_h": 24)") + "]}");
  Client client(server);
  // Three steps: the stacker generates boxes, the camera recognizes their poses, and a capture
  // step is handed the result, which the server prints and the test reads.
  client.command(R"(workflow.set('{"run": "a", "declare": {"a": {"name": "s", "fun": "generate", "next": "b"}, )"
                 R"("b": {"name": "cam", "fun": "pose_recognize", "next": "c"}, "c": {"name": "cam", "fun": "capture"}}}'))");
  start_workflow_fast(client, 1);  // one physics step per tick: the run repeats exactly
  // A stopped workflow ends the wait too, so a failure shows up at once in the checks below
  // instead of after 60 s.
  const auto ended = [&] {
    const std::string out = server.stdout_text();
    return out.find("Workflow finished.") != std::string::npos || out.find("Workflow stopped!") != std::string::npos;
  };
  // The world moves only while the server works; 401 steps of the camera take 2.2 s of that.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!ended() && std::chrono::steady_clock::now() < give_up) client.frame("scene.rtt()");
  EXPECT_EQ(finish(client), 0);
  const std::vector<std::string> lines = server.stdout_lines();
  const auto sig = std::find(lines.begin(), lines.end(), "sig capture");
  ASSERT_NE(sig, lines.end()) << server.stdout_text();
  ASSERT_TRUE(sig[-1] == "err None" && sig[1].starts_with("val ")) << server.stdout_text();
  // Skips the four characters of "val " and reads a literal, not JSON, since the value holds
  // tuples and None.
  const Value handed = parse_literal(sig[1].substr(4));
  const auto& entries = handed.as_tuple().at(0).as_list();
  ASSERT_FALSE(entries.empty());
  std::set<std::string> distinct;
  for (const Value& entry : entries) {
    const auto& position = entry.as_tuple().at(0).as_tuple();
    // The registered block has its centre at x = 0.25, so a bound of 0.2 lets the boxes near the
    // origin pass and catches the block.
    EXPECT_LT(std::abs(position.at(0).as_number()), 0.2) << to_literal(entry);  // a box, not the block
    EXPECT_LT(std::abs(position.at(1).as_number()), 0.2) << to_literal(entry);
    EXPECT_TRUE(entry.as_tuple().at(2).is_none());
    distinct.insert(to_literal(position));
  }
  // The set merges equal positions, so a box reported twice would make it smaller than the list.
  EXPECT_EQ(distinct.size(), entries.size());
}

// Help that was asked for goes to stdout with status 0; missing arguments give the same usage on
// stderr with status 2.
TEST(CameraPeers, BothPeersExplainThemselves) {
  for (const char* binary : {VANTOREL_CAPTURE_SINK_BIN, VANTOREL_CAMERA_SOURCE_BIN}) {
    TempDir dir("vantorel-peer-help");
    Process help(binary, {"--help"}, dir.path());
    EXPECT_EQ(help.wait_exit(10s), 0);
    EXPECT_THAT(help.stdout_text(), HasSubstr("usage: vantorel-"));
    Process wrong(binary, {}, dir.path());
    EXPECT_EQ(wrong.wait_exit(10s), 2);
    EXPECT_THAT(wrong.stderr_text(), HasSubstr("usage: vantorel-"));
  }
}

}  // namespace
}  // namespace vantorel::test
