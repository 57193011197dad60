// Viewport frames of the example cell at 1024x768 in-process: the scene's rtt() and the calls that
// change the view or the bodies before it, without the socket. The same series as server_bench's
// BM_Frame*, so the two tables differ by the channel and the socket alone. cpu_ms is the process's
// CPU time per frame, rasteriser threads included.
#include <ctime>
#include <numbers>
#include <memory>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "frame_times.h"
#include "support/temp_dir.h"
#include "engine/engine.h"
#include "geometry/rotations.h"
#include "objects/active_obj.h"
#include "objects/cameras/camera3d.h"
#include "objects/cameras/depth_image.h"
#include "ops/binding.h"
#include "scene/scene.h"
#include "services/editor.h"
#include "services/scene_service.h"

namespace vantorel {
namespace {

constexpr int kWidth = 1024, kHeight = 768;

double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return 1e3 * double(t.tv_sec) + 1e-6 * double(t.tv_nsec);
}

Value list_of(const std::array<double, 3>& p) { return Value::list({p[0], p[1], p[2]}); }

// The example cell loaded from a copy of the scene file and the data directory.
struct Cell {
  test::TempDir files{"vantorel-bench"};
  std::ostringstream traces;
  std::unique_ptr<Scene> scene;
  std::unique_ptr<SceneService> service;
  std::unique_ptr<Editor> editor;

  Cell() {
    const auto scene_file = files.copy_in(std::string(VANTOREL_SCENES) + "/example_cell.json", "example_cell.json");
    scene = std::make_unique<Scene>(kWidth, kHeight, files.copy_in(VANTOREL_DATA, "data").string(),
                                    files.path().string());
    service = std::make_unique<SceneService>(*scene);
    service->file().load(scene_file.string());
    editor = std::make_unique<Editor>(*scene, traces);
  }
};

void frame_series(benchmark::State& state, bench::FrameChange change) {
  Cell cell;
  for (int i = 0; i < 6; ++i) benchmark::DoNotOptimize(cell.service->viewport().rtt());  // the first sets up the renderer
  bench::FrameTimes times;
  const double cpu_start = process_cpu_ms();
  int frame = 0, added = 0;
  for (auto _ : state) {
    const auto start = bench::FrameTimes::Clock::now();
    if (bench::turns(change)) cell.service->viewport().rotate(1, 0);
    if (bench::moves(change)) cell.editor->move("block", list_of(bench::block_position(frame)));
    if (bench::adds(change, frame))
      cell.editor->add("Cube", Value("objects/cube/cube.urdf"), list_of(bench::cube_position(added++)),
                       Value::list({0, 0, 0}), Value::list({1, 1, 1}),
                       Value(Record{{"size", Value::list({0.05, 0.05, 0.05})}}));
    const Value image = cell.service->viewport().rtt();
    times.add(start);
    if (image.as_tuple().at(0).as_bytes().size() != std::size_t(kWidth) * kHeight * 4)
      state.SkipWithError("short frame");
    ++frame;
  }
  times.report(state);
  state.counters["cpu_ms"] = (process_cpu_ms() - cpu_start) / double(state.iterations());
}
void BM_InProcessStill(benchmark::State& state) { frame_series(state, bench::FrameChange::kNothing); }
void BM_InProcessTurning(benchmark::State& state) { frame_series(state, bench::FrameChange::kTurn); }
void BM_InProcessObjectMoving(benchmark::State& state) { frame_series(state, bench::FrameChange::kMove); }
void BM_InProcessTurningAndMoving(benchmark::State& state) { frame_series(state, bench::FrameChange::kTurnAndMove); }
void BM_InProcessCubeAddedEvery15(benchmark::State& state) { frame_series(state, bench::FrameChange::kAddEvery15); }
// The reply of a camera's rtt() made as it was before the capture buffers were kept across
// frames: a fresh colour and depth image read back, the colour copied and the depth linearised
// into new byte strings.
Value camera_reply_as_before(Scene& scene, Camera3D& camera) {
  const engine::BasePose pose = camera.view_pose();
  const Eigen::Vector3d euler = geometry::euler_from_quat(pose.orientation);
  const auto degrees = [](double radians) { return radians * 180 / std::numbers::pi; };
  const auto view = engine::Engine::compute_view_matrix_from_yaw_pitch_roll(
      pose.position, camera.focal(), degrees(euler.z()), degrees(euler.x()) - 90, degrees(euler.y()), 2);
  const auto projection =
      engine::Engine::compute_projection_matrix_fov(degrees(camera.fov()), double(kWidth) / kHeight, camera.focal(), cameras::far_plane);
  engine::CameraImage image = scene.engine().get_camera_image(kWidth, kHeight, view, projection);
  std::string colour(reinterpret_cast<const char*>(image.rgba.data()), image.rgba.size());
  std::string depth(image.depth.size() * sizeof(float), '\0');
  cameras::linearise_depth(image.depth, depth.data(), camera.focal());
  return Value::tuple({Value::bytes(std::move(colour)), Value::bytes(std::move(depth))});
}

// A simulated camera's rtt() at 1024x768 in-process: render, read-back, depth linearised, the
// reply's two byte strings made; argument 0 as it is, 1 as it was made before. Frame counters as
// above.
void BM_InProcessCameraRtt(benchmark::State& state) {
  Cell cell;
  cell.editor->add("Camera3D", Value("stock/camera/sim_camera.urdf"), Value::list({0, 0, 1.5}), Value::list({0, 0, 0}),
                   Value::list({1, 1, 1}), Value(Record{{"name", Value("sim")}}));
  auto& camera = dynamic_cast<Camera3D&>(*cell.scene->registry().find_by_name("sim"));
  const bool as_before = state.range(0) == 1;
  const auto call = [&] {
    const Value reply = as_before ? camera_reply_as_before(*cell.scene, camera) : ops::call(camera, "rtt", {}, {});
    return reply.as_tuple().at(0).as_bytes().size() + reply.as_tuple().at(1).as_bytes().size();
  };
  for (int i = 0; i < 3; ++i) call();
  bench::FrameTimes times;
  for (auto _ : state) {
    const auto start = bench::FrameTimes::Clock::now();
    const std::size_t size = call();
    times.add(start);
    if (size != std::size_t(kWidth) * kHeight * 8) state.SkipWithError("short capture");
  }
  times.report(state);
}
BENCHMARK(BM_InProcessCameraRtt)->Arg(0)->Arg(1)->Iterations(60)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_InProcessStill)->Iterations(bench::kTimedFrames)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InProcessTurning)->Iterations(bench::kTimedFrames)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InProcessObjectMoving)->Iterations(bench::kTimedFrames)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InProcessTurningAndMoving)->Iterations(bench::kTimedFrames)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InProcessCubeAddedEvery15)->Iterations(bench::kTimedFrames)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorel
