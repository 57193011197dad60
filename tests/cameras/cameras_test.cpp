/*
 * Exercises the simulated camera, the real camera bridge and the geometry functions behind them.
 * The fixture builds a small scene with its own temporary directory and captured log, and tests
 * add cameras to it from records, send signals and step the scene to let queued work run. Results
 * are mostly compared as reply JSON, so number types and key order count as well as values. Real
 * captures talk to a peer on a socket in the temporary directory, either a fake one that sends
 * chosen bytes or the example source process.
 */
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "fake_peer.h"
#include "objects/cameras/calibration.h"
#include "objects/cameras/camera3d.h"
#include "objects/cameras/camera3d_real.h"
#include "objects/cameras/depth_image.h"
#include "objects/cameras/overlay_lines.h"
#include "objects/cameras/point_cloud.h"
#include "support/scene_fixture.h"
#include "services/kind_factory.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "value/json.h"

namespace vantorel {
namespace {
using ::testing::ThrowsMessage;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FakePeer;
using namespace std::chrono_literals;

// Comparing text keeps integers and floats apart: 1024 and 1024.0 are different replies.
std::string reply_json(const Value& v) { return to_json(v, JsonStyle::Reply); }

// Keeps the record's insertion order, so ElementsAre on the result checks the order of the keys
// too.
std::vector<std::string> keys_of(const Value& record) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.as_record()) keys.push_back(key);
  return keys;
}

// Holds just the five common keys, so whatever else a camera built from it reports comes from
// defaults.
Value camera_record(const std::string& kind, const std::string& name, const std::string& base, Value pos,
                    Value rot = Value::list({0, 0, 0})) {
  return Value(Record{{"kind", kind}, {"name", name}, {"base", base}, {"pos", pos}, {"rot", rot}});
}

// The helpers build objects from records the way the tests need them, and the scene is shared by
// whatever one test adds to it.
class CamerasTest : public ::testing::Test {
 protected:
  template <typename Kind>
  Kind& add(const Value& record) {
    // The kind comes from the record while Kind is the type the test expects; the reference cast
    // below throws std::bad_cast if the two disagree. Callers use the returned reference after
    // this local pointer is gone, so they rely on the registry holding the object.
    auto object = make_object(scene, record.as_record().at("kind").as_string(), record);
    scene.registry().add(object);
    return dynamic_cast<Kind&>(*object);
  }
  // A simulated camera 2 m above the origin, looking down, with images of width x height pixels.
  Camera3D& small_camera(int width, int height) {
    Value r = camera_record("Camera3D", "cam", "models/camera.urdf", Value::list({0, 0, 2}));
    r.as_record().set("pixels_w", width);
    r.as_record().set("pixels_h", height);
    return add<Camera3D>(r);
  }
  // A free block that belongs to no scene object, as a placer's workpieces do.
  int free_block(double x, double y) {
    // Loaded straight into the engine, so no registry knows the body; the returned value is the
    // engine's body id.
    return scene.engine().load_urdf(testing::scene_data_dir() + "/models/block.urdf", {x, y, 0.1});
  }
  // Passes one time step per tick, so queued camera work can be counted in ticks: 401 queue
  // entries need step(401).
  void step(int n) {
    for (int k = 0; k < n; ++k) scene.update_for_tick(scene.timestep());
  }

  // Declaration order matters: the scene is destroyed first, while the log it was given and the
  // directory it uses still exist.
  test::TempDir tmp{"vantorel-cameras"};
  MemoryLogSink log;
  Scene scene{64, 48, testing::scene_data_dir(), tmp.path().string(), &log};
};

// --- simulated camera ---

TEST_F(CamerasTest, SimulatedCameraFillsItsDefaultsAndListsIntrinsicsAndExtrinsicsLast) {
  auto& cam = add<Camera3D>(camera_record("Camera3D", "cam", "models/camera.urdf", Value::list({0, 0, 2})));
  const Value p = cam.properties();
  // Keys come in record order, with the two derived matrices at the end.
  EXPECT_THAT(keys_of(p), ElementsAre("kind", "name", "base", "pos", "rot", "scale", "user_data", "focal", "fov",
                                      "pixels_w", "pixels_h", "sample_rate", "roi", "intrinsics", "extrinsics"));
  EXPECT_EQ(reply_json(p.as_record().at("kind")), "\"Camera3D\"");
  EXPECT_EQ(reply_json(p.as_record().at("fov")), "0.3560471674068432");
  EXPECT_EQ(reply_json(p.as_record().at("roi")), "[0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0]");
  // The focal length in pixels is half the height over the tangent of half the field of view: 384
  // / tan(0.3560471674068432 / 2) = 2134.18. The centre is half of 1024 x 768.
  EXPECT_EQ(reply_json(cam.get_intrinsics()),
            "[[2134.1822721604353, 0.0, 512.0], [0.0, 2134.1822721604353, 384.0], [0.0, 0.0, 1.0]]");
  // An unturned camera gives the identity rotation, and the last column carries its position (0,
  // 0, 2).
  EXPECT_EQ(reply_json(cam.get_extrinsics()),
            "[[1.0, 0.0, 0.0, 0.0], [0.0, 1.0, 0.0, 0.0], [0.0, 0.0, 1.0, 2.0], [0.0, 0.0, 0.0, 1.0]]");
  // The defaults went into the record itself.
  EXPECT_EQ(reply_json(cam.profile().as_record().at("pixels_w")), "1024");
  EXPECT_EQ(reply_json(cam.profile().as_record().at("sample_rate")), "20");
}

TEST_F(CamerasTest, CamerasRejectUnusableRecordValuesAndNamesThatLeaveTheTemporaryDirectory) {
  // A row gives a kind, the JSON keys laid over a valid record, and a fragment the error must
  // contain. For 16384 x 16384 the fragment names the total, not a side: the product is 268435456,
  // above the limit of 16777216. A field of view of pi is refused like 0, since the tangent of its
  // half has no usable value.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"Camera3D", R"({"pixels_w": 0})", "pixels_w"},
      {"Camera3D", R"({"pixels_h": "768"})", "pixels_h"},
      {"Camera3D", R"({"roi": [1, 2, 3]})", "roi"},
      {"Camera3D", R"({"sample_rate": 2.5})", "sample_rate"},
      {"Camera3D", R"({"sample_rate": 100000})", "sample_rate"},
      {"Camera3D", R"({"pixels_w": 65536})", "pixels_w"},
      {"Camera3D", R"({"pixels_w": 16384, "pixels_h": 16384})", "at most 16777216 pixels"},
      {"Camera3D", R"({"fov": 0})", "fov is 0"},
      {"Camera3D", R"({"fov": 3.141592653589793})", "fov"},
      {"Camera3D", R"({"fov": NaN})", "fov must be a finite number, got nan"},
      {"Camera3D", R"({"focal": 0})", "focal is 0"},
      {"Camera3D", R"({"focal": -Infinity})", "focal"},
      {"Camera3D", R"({"name": "../../outside"})", "'../../outside'"},
      {"Camera3D", R"({"name": ".."})", "'..'"},
      {"Camera3D", R"({"name": "a\nb"})", "cannot name its socket"},
      {"Camera3DReal", R"({"name": "x/y"})", "'x/y'"},
      {"Camera3DReal", R"({"pixels_w": 65536})", "pixels_w"},
      {"Camera3DReal", R"({"fov": 0})", "fov"},
      {"Camera3DReal", R"({"focal": 0})", "focal"},
      {"Camera3DReal", R"({"sample_num": 1000000000000})", "sample_num"},
  };
  for (const auto& [kind, extra, key] : cases) {
    Value r = camera_record(kind, "cam", "models/camera.urdf", Value::list({0, 0, 2}));
    // set() on a key the base record already has, such as "name", replaces it, so each case
    // differs from a valid camera just by its own keys.
    for (const auto& [k, v] : parse_json(extra).as_record()) r.as_record().set(k, v);
    try {
      make_object(scene, kind, r);
      // Reached when construction does not throw. An exception of another type is not caught here
      // and fails the test as well.
      ADD_FAILURE() << extra << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), HasSubstr(key)) << extra;
    }
  }
  auto& cam = add<Camera3D>(camera_record("Camera3D", "cam", "models/camera.urdf", Value::list({0, 0, 2})));
  // A camera's name also names its socket, so renaming has to pass the same check as construction.
  // The two lines after it show that a refused rename changes neither the object nor its registry
  // entry.
  EXPECT_THAT([&] { scene.registry().rename("cam", "../up"); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("the camera name '../up' cannot name its socket")));
  EXPECT_EQ(cam.name(), "cam");
  EXPECT_EQ(&scene.registry().at_name(Value("cam")), &cam);
  for (const double focal : {0.0, -1.0, std::nan("")})
    EXPECT_THAT([&] { cam.set_focal(focal); },
                ThrowsMessage<std::invalid_argument>(HasSubstr("camera focal is"))) << focal;
  // Still the starting focal length: zero, negative and NaN were refused without being stored.
  EXPECT_EQ(cam.focal(), 0.01);
}

TEST_F(CamerasTest, SetFocalKeepsTheSensorHeightAndNarrowsTheFieldOfView) {
  auto& cam = add<Camera3D>(camera_record("Camera3D", "cam", "models/camera.urdf", Value::list({0, 0, 2})));
  const double sensor_h = cam.sensor_h();
  cam.set_focal(0.02);
  EXPECT_EQ(cam.sensor_h(), sensor_h);
  // With the sensor height h fixed, the field of view is 2 * atan(h / (2 * focal)). Here h is
  // about 0.0036, so a focal length of 0.02 gives 2 * atan(0.08996), about 0.1794.
  EXPECT_DOUBLE_EQ(cam.fov(), 0.17944532273804273);
  EXPECT_EQ(reply_json(cam.properties().as_record().at("focal")), "0.02");
}

TEST_F(CamerasTest, OverlaysDrawFourFieldOfViewLinesAndTwelveBoxLinesAndTheRenderKeepsTheBox) {
  auto& cam = add<Camera3D>(camera_record("Camera3D", "cam", "models/camera.urdf", Value::list({0, 0, 2})));
  cam.draw_fov();
  cam.draw_roi();
  // One ray for each sensor corner, and one line for each edge of a box.
  EXPECT_EQ(cam.fov_pids().size(), 4u);
  EXPECT_EQ(cam.roi_pids().size(), 12u);
  // Copied, not referenced, so that later redraws can be compared with the ids of now.
  const std::vector<int> before = cam.roi_pids();
  cam.set_roi({0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.2, 0.2, 0.2});
  EXPECT_EQ(cam.roi_pids(), before);  // set_roi does not redraw
  cam.rtt();
  EXPECT_EQ(cam.roi_pids().size(), 12u);  // drawn again after the render, under new ids
  // The same count under different ids shows that the lines were drawn anew and not simply left in
  // place.
  EXPECT_NE(cam.roi_pids(), before);
  cam.draw_roi(false);
  cam.draw_fov(false);
  EXPECT_TRUE(cam.roi_pids().empty());
  EXPECT_TRUE(cam.fov_pids().empty());
  cam.rtt();
  EXPECT_TRUE(cam.roi_pids().empty());  // a hidden box stays hidden
}

TEST(CameraOverlays, FieldOfViewRaysRunThroughTheSensorCornersInOrder) {
  // Record frame unturned: the corner directions get their world Y and Z negated, so the rays go down.
  const auto s = cameras::fov_segments({0, 0, 2}, Eigen::Matrix3d::Identity(), 0.004, 2.0, 0.01);
  // Expected signs of X and Y by segment index; they fix the order of the corners as well as their
  // directions.
  const std::vector<std::pair<double, double>> signs{{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(s[k].from, Eigen::Vector3d(0, 0, 2));
    const Eigen::Vector3d d = s[k].to - s[k].from;
    // copysign reduces the component to +1 or -1, so the order can be tested apart from the
    // lengths.
    EXPECT_EQ(std::copysign(1.0, d.x()), signs[k].first) << k;
    EXPECT_EQ(std::copysign(1.0, d.y()), signs[k].second) << k;
    EXPECT_LT(d.z(), 0) << k;
    // The sensor is 0.004 high and 0.008 wide, so a corner lies 0.002 and 0.004 off the axis at
    // focal distance 0.01. Its distance is sqrt(0.004^2 * 1.25 + 0.01^2), and the ray runs 1000
    // beyond it.
    EXPECT_NEAR(d.norm(), 1000 + std::sqrt(0.004 * 0.004 * 1.25 + 0.0001), 1e-9) << k;
    EXPECT_NEAR(std::abs(d.x() / d.z()), 0.4, 1e-12) << k;  // half of s * r over focal
  }
}

TEST(CameraOverlays, RegionOfInterestBoxIsTurnedHalfAboutTheCameraY) {
  // The first three numbers are the box centre and the last three its full edge lengths, so
  // corners lie at plus or minus 0.1, 0.2 and 0.3 from the centre.
  const auto s = cameras::roi_segments({1, 0, 0}, Eigen::Matrix3d::Identity(), {0, 0, 1, 0, 0, 0, 0.2, 0.4, 0.6});
  // W0 = (1, 0, 0) + F (-0.1, -0.2, 1 - 0.3), W2 = (1, 0, 0) + F (0.1, -0.2, 0.7) with F = diag(-1, 1, -1).
  EXPECT_TRUE(s[0].from.isApprox(Eigen::Vector3d(1.1, -0.2, -0.7)));
  EXPECT_TRUE(s[0].to.isApprox(Eigen::Vector3d(0.9, -0.2, -0.7)));
  // An all-zero region has no extent and no offset, so both ends of its segments fall on the
  // camera position.
  const auto zero = cameras::roi_segments({1, 2, 3}, Eigen::Matrix3d::Identity(), {});
  for (const auto& seg : zero) {
    EXPECT_EQ(seg.from, Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(seg.to, Eigen::Vector3d(1, 2, 3));
  }
}

TEST(CameraDepth, LinearisationGivesDistancesFromTheNearPlane) {
  // The third entry inverts the depth mapping for a point 1.01 from the eye, with near 0.01 and
  // far 1000. The function measures from the near plane, so the result should be 1.01 - 0.01 = 1.
  const std::vector<float> window{0.0f, 1.0f, static_cast<float>((1 - 0.01 / 1.01) * 1000 / (1000 - 0.01))};
  std::vector<float> d(window.size());
  // The output goes into a raw byte buffer, which is why the float vector is passed as char*; it
  // must already have room for as many floats as the input.
  cameras::linearise_depth(window, reinterpret_cast<char*>(d.data()), 0.01);
  EXPECT_EQ(d[0], 0.0f);
  // Window depth 1 is the far plane, 1000 - 0.01 from the near one.
  EXPECT_FLOAT_EQ(d[1], 999.99f);
  // The looser tolerance leaves room for the rounding of the window value to float.
  EXPECT_NEAR(d[2], 1.0, 1e-3);
}

TEST_F(CamerasTest, CaptureWithoutASinkStillSetsTheResult) {
  auto& cam = small_camera(32, 16);
  cam.signal_capture();
  // The result is a triple: none in the first place for success, then colour, then depth.
  ASSERT_EQ(cam.result().as_tuple().size(), 3u);
  EXPECT_TRUE(cam.result().as_tuple()[0].is_none());
  // Four colour bytes per pixel; the depth below is just as long because it has one four-byte
  // float per pixel.
  EXPECT_EQ(cam.result().as_tuple()[1].as_bytes().size(), 32u * 16 * 4);
  EXPECT_EQ(cam.result().as_tuple()[2].as_bytes().size(), 32u * 16 * 4);
  EXPECT_TRUE(cam.idle());
}

// Renders reuse their buffers, but never ones a result still holds.
TEST_F(CamerasTest, ACaptureResultKeepsItsBytesWhileLaterRendersRun) {
  auto& cam = small_camera(32, 24);
  cam.signal_capture();
  // These are copies of the bytes, so a buffer overwritten later would show as a difference at the
  // end.
  const std::string colour = cam.result().as_tuple()[1].as_bytes();
  const std::string depth = cam.result().as_tuple()[2].as_bytes();
  free_block(0, 0);  // in the middle of the view from now on
  for (int k = 0; k < 3; ++k) {
    const cameras::CaptureBuffers later = cam.rtt();
    // Shows that the later renders really differ; without it the final comparisons would pass even
    // if a reused buffer had been written with the same picture.
    EXPECT_NE(*later.depth, depth);
  }
  EXPECT_EQ(cam.result().as_tuple()[1].as_bytes(), colour);
  EXPECT_EQ(cam.result().as_tuple()[2].as_bytes(), depth);
}

TEST_F(CamerasTest, PoseRecognitionFindsEachFreeBodyOnceAndIgnoresRegisteredObjects) {
  auto& cam = add<Camera3D>(camera_record("Camera3D", "cam", "models/camera.urdf", Value::list({0, 0, 2})));
  // Lies near the free blocks so that it would be found too if registered objects were not left
  // out.
  add<ActiveObject>(testing::block_record("registered", Value::list({0, 0.2, 0.1})));
  const int a = free_block(0.2, 0);
  const int b = free_block(-0.2, 0);
  cam.signal_pose_recognize();
  // The default sample_rate of 20 gives 20 * 20 = 400 entries and one last entry.
  EXPECT_EQ(cam.action_queue().size(), 401u);
  step(400);
  // After 400 ticks the last entry is still queued, so the result must not be read yet.
  EXPECT_FALSE(cam.idle());
  step(1);
  ASSERT_TRUE(cam.idle());
  // None in the first place means success; streaming the result shows what came back if it is
  // something else.
  ASSERT_TRUE(cam.result().as_tuple()[0].is_none()) << reply_json(cam.result());
  const auto& entries = cam.result().as_tuple()[1].as_list();
  ASSERT_EQ(entries.size(), 2u);
  std::vector<double> xs;
  for (const Value& e : entries) {
    // An entry is a triple whose first item is the position; its X is collected below.
    ASSERT_EQ(e.as_tuple().size(), 3u);
    EXPECT_TRUE(e.as_tuple()[2].is_none());
    xs.push_back(e.as_tuple()[0].as_tuple()[0].as_number());
  }
  // Minimum and maximum make the check independent of the order in which the two blocks are
  // reported.
  EXPECT_NEAR(std::min(xs[0], xs[1]), -0.2, 0.01);
  EXPECT_NEAR(std::max(xs[0], xs[1]), 0.2, 0.01);
  (void)a;
  (void)b;
}

TEST_F(CamerasTest, PoseRecognitionFailsWhenOnlyRegisteredObjectsOrNoGridAreThere) {
  auto& cam = add<Camera3D>(camera_record("Camera3D", "cam", "models/camera.urdf", Value::list({0, 0, 2})));
  add<ActiveObject>(testing::block_record("registered", Value::list({0, 0, 0.1})));
  cam.signal_pose_recognize();
  step(401);
  ASSERT_TRUE(cam.idle());
  // Failure is a single-item result, unlike the success form that begins with none.
  EXPECT_EQ(reply_json(cam.result()), "[\"failed\"]");

  Value r = camera_record("Camera3D", "one", "models/camera.urdf", Value::list({0, 0, 2}));
  // A rate of 1 offers no grid: one entry is queued, as the size check below shows.
  r.as_record().set("sample_rate", 1);
  auto& single = add<Camera3D>(r);
  // With a free block in the scene, this second failure cannot come from there being nothing but
  // registered objects.
  free_block(0, 0.3);
  single.signal_pose_recognize();
  EXPECT_EQ(single.action_queue().size(), 1u);
  step(1);
  EXPECT_EQ(reply_json(single.result()), "[\"failed\"]");
}

TEST_F(CamerasTest, ACameraWithJointsViewsFromItsLastLinkAndDrawsFromItsRecordPose) {
  auto& cam = add<Camera3D>(camera_record("Camera3D", "arm", "models/camera_on_arm.urdf", Value::list({0, 0, 1})));
  // The arm puts its last link 0.5 along X from the base at (0, 0, 1). The extrinsics checked next
  // leave that offset out and stay at the record's pose.
  EXPECT_TRUE(cam.view_pose().position.isApprox(Eigen::Vector3d(0.5, 0, 1), 1e-9));
  EXPECT_EQ(reply_json(cam.get_extrinsics()),
            "[[1.0, 0.0, 0.0, 0.0], [0.0, 1.0, 0.0, 0.0], [0.0, 0.0, 1.0, 1.0], [0.0, 0.0, 0.0, 1.0]]");
}

// Only the spot below the last link's centre of mass holds the red block: rendered from the base
// (or from the link's own frame) the middle of the image would show the grey ground 1 m away.
TEST_F(CamerasTest, ACameraWithJointsRendersFromItsLastLinksCentreOfMass) {
  // The image is kept small so that the middle pixel is easy to address and the render is cheap.
  Value r = camera_record("Camera3D", "arm", "models/camera_on_mount.urdf", Value::list({0, 0, 1}));
  r.as_record().set("pixels_w", 64);
  r.as_record().set("pixels_h", 48);
  auto& cam = add<Camera3D>(r);
  add<ActiveObject>(testing::block_record("target", Value::list({0.7, 0, 0.1})));
  EXPECT_TRUE(cam.view_pose().position.isApprox(Eigen::Vector3d(0.7, 0, 1), 1e-9));
  const cameras::CaptureBuffers image = cam.rtt();
  // Pixels are stored row by row: row 24, column 32 of a 64-wide image is index 1568, at four
  // bytes each for colour and for depth.
  const std::size_t middle = 24 * 64 + 32;
  const auto* rgba = reinterpret_cast<const unsigned char*>(image.colour->data()) + 4 * middle;
  // Asks for a clear excess of red over green and not an exact colour, which would depend on
  // shading.
  EXPECT_GT(rgba[0], 2 * rgba[1]) << "the middle pixel is not the red block";
  float depth = 0;
  // The depth buffer is a byte string, so the float is copied out and not read through a cast
  // pointer.
  std::memcpy(&depth, image.depth->data() + 4 * middle, 4);
  // The camera stands at height 1 and the top face at 0.2.
  EXPECT_NEAR(depth, 0.8, 0.001);  // from the view pose down to the block's top face
}

// --- real camera bridge ---

TEST_F(CamerasTest, RealCameraFillsItsDefaultsAndReportsSampleNumAsSampleRate) {
  Value r = camera_record("Camera3DReal", "real", "models/camera.urdf", Value::list({0, 0, 1}));
  // Set under sample_num in the record but expected back under sample_rate in the properties.
  r.as_record().set("sample_num", 50000);
  auto& cam = add<Camera3DReal>(r);
  const Value p = cam.properties();
  EXPECT_THAT(keys_of(p), ElementsAre("kind", "name", "base", "pos", "rot", "scale", "user_data", "focal", "fov",
                                      "pixels_w", "pixels_h", "sample_rate", "roi", "intrinsics", "extrinsics"));
  EXPECT_EQ(reply_json(p.as_record().at("sample_rate")), "50000");
  EXPECT_EQ(reply_json(p.as_record().at("fov")), "0.3490658503988659");
  // The default field of view is 20 degrees in radians, so the focal length in pixels is 384 /
  // tan(10 degrees) = 2177.77.
  EXPECT_EQ(reply_json(cam.get_intrinsics()),
            "[[2177.7722187332006, 0.0, 512.0], [0.0, 2177.7722187332006, 384.0], [0.0, 0.0, 1.0]]");
}

TEST_F(CamerasTest, SetIntrinsicsDerivesTheImageSizeAndFieldOfViewButKeepsTheMatrixForFrames) {
  auto& cam = add<Camera3DReal>(camera_record("Camera3DReal", "real", "models/camera.urdf", Value::list({0, 0, 1})));
  // The image size is twice the principal point: 2 * 640 by 2 * 360. These derived sizes are
  // floats, hence "1280.0" below.
  cam.set_intrinsics(parse_json("[[1000.0, 0.0, 640.0], [0.0, 1000.0, 360.0], [0.0, 0.0, 1.0]]"));
  const Value p = cam.properties();
  EXPECT_EQ(reply_json(p.as_record().at("pixels_w")), "1280.0");
  EXPECT_EQ(reply_json(p.as_record().at("pixels_h")), "720.0");
  // Taken from the horizontal values: 2 * atan(640 / 1000) = 1.1386.
  EXPECT_DOUBLE_EQ(cam.fov(), 1.1386263822013238);
  // Rebuilt from the stored field of view and half the height, 360 / 0.64 = 562.5, so it differs
  // from the matrix that was set. frame_intrinsics() answers that matrix itself.
  EXPECT_EQ(reply_json(cam.get_intrinsics()), "[[562.5, 0.0, 640.0], [0.0, 562.5, 360.0], [0.0, 0.0, 1.0]]");
  EXPECT_EQ(reply_json(cam.frame_intrinsics()), "[[1000.0, 0.0, 640.0], [0.0, 1000.0, 360.0], [0.0, 0.0, 1.0]]");
  // A focal length of 0 leads to a field of view of pi, a centre of 40000 to a width of 80000, and
  // a centre of -1 to a height of -2; each is refused by the derived value it causes.
  const std::pair<const char*, const char*> bad[] = {
      {"[[0.0, 0.0, 640.0], [0.0, 1000.0, 360.0], [0.0, 0.0, 1.0]]", "camera fov is 3.14159"},
      {"[[1000.0, 0.0, 40000.0], [0.0, 1000.0, 360.0], [0.0, 0.0, 1.0]]", "camera pixels_w is 80000"},
      {"[[1000.0, 0.0, 640.0], [0.0, 1000.0, -1.0], [0.0, 0.0, 1.0]]", "camera pixels_h is -2"},
  };
  for (const auto& [matrix, message] : bad) {
    // The extra parentheses keep the comma in the capture list from splitting the macro's
    // arguments. The structured binding is captured by name because not every compiler lets a
    // default capture take one.
    EXPECT_THAT(([&, &matrix = matrix] { cam.set_intrinsics(parse_json(matrix)); }),
                ThrowsMessage<std::invalid_argument>(HasSubstr(message)))
        << matrix;
  }
  // The matrix from the start of the test is still in place after the refused ones.
  EXPECT_EQ(reply_json(cam.frame_intrinsics()), "[[1000.0, 0.0, 640.0], [0.0, 1000.0, 360.0], [0.0, 0.0, 1.0]]");
}

TEST_F(CamerasTest, CalibrationOfTheWrongShapeFailsNamingTheExpectedShape) {
  auto& cam = add<Camera3DReal>(camera_record("Camera3DReal", "real", "models/camera.urdf", Value::list({0, 0, 1})));
  const Value good4 = parse_json("[[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]");
  // Wrong sizes, a string among the numbers and a value that is no matrix have to give the same
  // message about the shape.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"set_intrinsics", "[[1, 0], [0, 1]]", "3 rows of 3 numbers"},
      {"set_intrinsics", "[[1, 0, 0], [0, 1, 0], [0, 0, \"1\"]]", "3 rows of 3 numbers"},
      {"set_intrinsics", "\"K\"", "3 rows of 3 numbers"},
      {"set_extrinsics", "[[1, 0, 0], [0, 1, 0], [0, 0, 1]]", "4 rows of 4 numbers"},
      {"set_calibration", "[[1, 0, 0], [0, 1, 0], [0, 0, 1]]", "4 rows of 4 numbers"},
  };
  for (const auto& [op, matrix, message] : cases) {
    const Value m = parse_json(matrix);
    try {
      if (op == "set_intrinsics") cam.set_intrinsics(m);
      if (op == "set_extrinsics") cam.set_extrinsics(m);
      // The same matrix goes in for both arguments. A 3 x 3 one has the right shape for the
      // intrinsics, so the expected message has to come from the extrinsics.
      if (op == "set_calibration") cam.set_calibration(m, m);
      ADD_FAILURE() << op << " took " << matrix;
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), HasSubstr(message)) << op << " " << matrix;
    }
  }
  // The width is still the default, so set_calibration() did not take its first matrix when the
  // second was refused.
  EXPECT_EQ(reply_json(cam.properties().as_record().at("pixels_w")), "1024");  // nothing was taken
  // A well-formed pair is taken without an exception, whole numbers included.
  cam.set_calibration(parse_json("[[1000, 0, 640], [0, 1000, 360], [0, 0, 1]]"), good4);
}

TEST_F(CamerasTest, SetExtrinsicsMovesTheBodyLogsThePoseAndIsHandedOnUnchanged) {
  auto& cam = add<Camera3DReal>(camera_record("Camera3DReal", "real", "models/camera.urdf", Value::list({0, 0, 1})));
  // A quarter turn about Z with translation (1, 2, 3), written in integers so that the original
  // can be told from a rebuilt matrix.
  const Value X = parse_json("[[0, -1, 0, 1], [1, 0, 0, 2], [0, 0, 1, 3], [0, 0, 0, 1]]");
  cam.set_extrinsics(X);
  const engine::BasePose pose = scene.engine().get_base_position_and_orientation(cam.id());
  EXPECT_TRUE(pose.position.isApprox(Eigen::Vector3d(1, 2, 3)));
  EXPECT_THAT(log.text(), HasSubstr("[1.0, 2.0, 3.0] [0.0, 0.0, 1.5707963267948963]\n"));
  cam.signal_check();
  // The signal hands on the matrix as it was given, integers included.
  EXPECT_EQ(reply_json(cam.result()), "[null, [[0, -1, 0, 1], [1, 0, 0, 2], [0, 0, 1, 3], [0, 0, 0, 1]]]");
  // This one is computed from the body's pose, so its entries are floats and match only within
  // rounding.
  const Value rebuilt = cam.get_extrinsics();
  EXPECT_NEAR(rebuilt.as_list()[0].as_list()[1].as_number(), -1.0, 1e-12);
  EXPECT_TRUE(rebuilt.as_list()[0].as_list()[1].is_float());
}

TEST(CameraPointCloud, FramesAreThinnedToAboutTheSampleTarget) {
  struct Case {
    std::uint64_t w, h;
    std::int64_t sample_num;
    std::size_t points;
  };
  // One pixel in k is kept, where k is the pixel count divided by the target, rounded down and at
  // least 1. For 1024 x 768, 786432 / 100000 gives 7 and 786432 / 7 rounds up to 112348; for 10 x
  // 10 with target 30, k is 3 and 34 points remain.
  for (const Case c : {Case{1280, 720, 100000, 102400}, Case{1024, 768, 100000, 112348}, Case{100, 100, 100000, 10000},
                       Case{10, 10, 30, 34}}) {
    // The depths are zero, which counts as invalid; such points still take a place in the cloud,
    // so the counts depend on the thinning alone.
    const std::string depth(c.w * c.h * 4, '\0');
    const std::string colour(c.w * c.h * 3, '\0');
    const auto cloud = cameras::frame_points({depth, colour, c.w, c.h}, c.sample_num, Eigen::Matrix3d::Identity(),
                                             Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero());
    EXPECT_EQ(cloud.positions.size(), c.points) << c.w << "x" << c.h;
    EXPECT_EQ(cloud.colours.size(), c.points);
  }
}

TEST(CameraPointCloud, BackProjectsValidDepthsAndKeepsInvalidOnesAsNotANumber) {
  // One usable depth followed by three that count as invalid: zero, 1000 and a negative one.
  const std::vector<float> z{2.0f, 0.0f, 1000.0f, -1.0f};
  std::string depth(16, '\0');
  std::memcpy(depth.data(), z.data(), 16);
  // The length is given because the literal holds zero bytes, at the first of which a plain C
  // string would end.
  const std::string rgba = std::string("\xff\x00\x00\x01", 4) + std::string(12, '\x80');  // 4 channels
  Eigen::Matrix3d K;
  // Focal lengths 100 and 50 and centre (1, 0.5) differ per axis, so mixed-up rows or columns
  // would show.
  K << 100, 0, 1, 0, 50, 0.5, 0, 0, 1;
  const Eigen::Matrix3d R = Eigen::AngleAxisd(std::numbers::pi, Eigen::Vector3d::UnitX()).toRotationMatrix();
  const auto cloud = cameras::frame_points({depth, rgba, 2, 2}, 100000, K, R, Eigen::Vector3d(0, 0, 3));
  ASSERT_EQ(cloud.positions.size(), 4u);
  // Row 0, column 0: (2 (0 - 1) / 100, 2 (0 - 0.5) / 50, 2), turned half about X and raised by 3.
  EXPECT_TRUE(cloud.positions[0].isApprox(Eigen::Vector3d(-0.02, 0.02, 1)));
  // Invalid pixels stay in place as NaN, so positions and colours keep matching by index.
  for (std::size_t k = 1; k < 4; ++k) EXPECT_TRUE(cloud.positions[k].array().isNaN().all()) << k;
  // The fourth channel is skipped, and 0xff scales to 1.0.
  EXPECT_EQ(cloud.colours[0], (engine::Rgb{1.0f, 0.0f, 0.0f}));
}

// Adds a real camera whose frames come over a socket. A test either serves the bytes with
// capture_from() or starts a separate source, and then steps the scene to have the cloud drawn.
class RealCaptureTest : public CamerasTest {
 protected:
  Camera3DReal& camera() {
    return add<Camera3DReal>(
        camera_record("Camera3DReal", "real", "models/camera.urdf", Value::list({0, 0, 1}), Value::list({3.14, 0, 0})));
  }
  // The base name matches the camera's own name, "real", so the two must be changed together.
  std::filesystem::path socket() const { return tmp.path() / "real.sock"; }
  // A 4 x 2 frame at 0.5 m, enough to draw one point set.
  static std::string small_frame() {
    // Eight pixels of one float each make the 32 depth bytes; the 24 colour bytes are three per
    // pixel. On the wire the header comes first, then colour, then depth.
    std::vector<float> z(8, 0.5f);
    std::string depth(32, '\0');
    std::memcpy(depth.data(), z.data(), 32);
    return FakePeer::header(4, 2) + std::string(24, '\x40') + depth;
  }
  void capture_from(const std::function<void(int)>& serve, Camera3DReal& cam) {
    // The peer is created before the signal so that something is there to connect to, and it lives
    // until the capture has returned.
    FakePeer peer(socket(), serve);
    cam.signal_capture();
  }
};

TEST_F(RealCaptureTest, ACaptureFromTheExampleSourceDrawsTheThinnedCloudAtTheNextStep) {
  auto& cam = camera();
  test::Process source(VANTOREL_CAMERA_SOURCE_BIN, {socket().string(), "--pattern", "1280x720@0.5", "--count", "1"},
                       tmp.path());
  // Waits until the other process listens; a capture sent earlier could fail for lack of a source.
  ASSERT_TRUE(source.wait_stdout_contains("Listening on", 20s)) << source.stderr_text();
  cam.signal_capture();
  EXPECT_EQ(reply_json(cam.result()), "[null, " + reply_json(cam.get_extrinsics()) + "]");
  EXPECT_THAT(log.text(), HasSubstr("roi 1280 720\n"));
  // The capture sets its result at once, but the drawing is a queued action: no points exist yet
  // and the camera is not idle until the next step.
  EXPECT_TRUE(cam.point_ids().empty());
  EXPECT_FALSE(cam.idle());
  step(1);
  EXPECT_TRUE(cam.idle());
  // A large cloud is split over several point sets, 11 for this frame, where the eight-pixel frame
  // of the other tests needs one.
  EXPECT_EQ(cam.point_ids().size(), 11u);
  // Asked for one frame, the source is expected to end by itself after sending it.
  EXPECT_EQ(source.wait_exit(20s), 0);
}

TEST_F(RealCaptureTest, EveryFailureGivesFailedAndKeepsTheDrawnCloud) {
  auto& cam = camera();
  // Draws a first cloud, so the failures below have something they could wrongly remove.
  capture_from([](int fd) { FakePeer::write_bytes(fd, small_frame()); }, cam);
  step(1);
  ASSERT_EQ(cam.point_ids().size(), 1u);
  const std::vector<int> cloud = cam.point_ids();

  struct Case {
    const char* name;
    std::function<void(int)> serve;  // empty: no source listens
    bool logs_size;
  };
  // logs_size is true where the header itself is acceptable: the size is logged once the header is
  // read, before the pixels arrive. The oversized header asks for 2^16 * 2^16 = 2^32 pixels, and
  // the cut at 40 bytes keeps the header and the 24 colour bytes but no depth.
  const std::vector<Case> cases{
      {"no source", {}, false},
      {"zero width", [](int fd) { FakePeer::write_bytes(fd, FakePeer::header(0, 2)); }, false},
      {"zero height", [](int fd) { FakePeer::write_bytes(fd, FakePeer::header(4, 0)); }, false},
      {"more pixels than a frame may hold", [](int fd) { FakePeer::write_bytes(fd, FakePeer::header(1 << 16, 1 << 16)); },
       false},
      {"closed after the header", [](int fd) { FakePeer::write_bytes(fd, FakePeer::header(4, 2) + "abc"); }, true},
      {"closed after the colour", [](int fd) { FakePeer::write_bytes(fd, small_frame().substr(0, 40)); }, true},
      {"stalled", [](int fd) {
         FakePeer::write_bytes(fd, FakePeer::header(4, 2));
         // Keeps the connection open without sending anything, so the capture has to give up by
         // its own time limit and not because the peer closed. The sleep must stay longer than
         // that limit.
         std::this_thread::sleep_for(6s);
       }, true},
  };
  for (const Case& c : cases) {
    // Later checks look just at the text logged after this point, so lines from earlier cases
    // cannot satisfy them.
    const std::size_t log_before = log.text().size();
    // An empty std::function converts to false, which marks the case with no listener.
    if (c.serve) {
      capture_from(c.serve, cam);
    } else {
      cam.signal_capture();
    }
    EXPECT_EQ(reply_json(cam.result()), "[\"failed\"]") << c.name;
    // A failed capture must not leave a drawing in the queue.
    EXPECT_TRUE(cam.idle()) << c.name;
    EXPECT_EQ(cam.point_ids(), cloud) << c.name;
    // Compares presence with the expected flag, so a size logged when it should not be fails as
    // well.
    EXPECT_EQ(log.text().substr(log_before).find("roi 4 2") != std::string::npos, c.logs_size) << c.name;
    EXPECT_THAT(log.text().substr(log_before), HasSubstr("capture failed: camera 'real': ")) << c.name;
  }

  capture_from([](int fd) { FakePeer::write_bytes(fd, small_frame()); }, cam);
  EXPECT_TRUE(cam.point_ids().empty());  // a second good capture removes the first cloud at once
  step(1);
  EXPECT_EQ(cam.point_ids().size(), 1u);
  // Restoring also removes a cloud that is already drawn.
  cam.restore();
  EXPECT_TRUE(cam.point_ids().empty());
}

TEST_F(RealCaptureTest, RestoreDropsAPendingDrawing) {
  auto& cam = camera();
  capture_from([](int fd) { FakePeer::write_bytes(fd, small_frame()); }, cam);
  // The capture has queued its drawing, but no step has run it yet.
  cam.restore();
  // Gives a drawing left in the queue the chance to run; without this step the next check would
  // pass trivially.
  step(1);
  EXPECT_TRUE(cam.point_ids().empty());
  // Three points share a single colour here, and the call draws at once, without a step.
  cam.draw_point_cloud(parse_json("[[0, 0, 1], [1, 0, 1], [0, 1, 1]]"), parse_json("[[1, 0, 0]]"));
  EXPECT_EQ(cam.point_ids().size(), 1u);
  // Empty input leaves one point set on show.
  cam.draw_point_cloud(Value::list(), Value::list());
  EXPECT_EQ(cam.point_ids().size(), 1u);
}

}  // namespace
}  // namespace vantorel
