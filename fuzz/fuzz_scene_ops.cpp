// Random operations with random literal arguments against the objects of the example cell, in
// process: each input loads the cell afresh, then makes a sequence of calls through the channel's
// evaluator (any operation of scene, editor, workflow, a scene object, the robot's end effector or
// the detection plugin) with a few physics steps after each. A failing call is expected and the
// sequence goes on; what must never happen is a crash, a sanitizer report or a hang.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "channel/evaluator.h"
#include "objects/active_obj.h"
#include "scene/log_sink.h"
#include "scene/scene.h"
#include "services/editor.h"
#include "services/scene_service.h"
#include "services/workflow.h"
#include "value/json.h"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;

// Together with kMaxStepsPerCall this bounds the work of one input: at most 24 * 40 = 960
// timesteps of simulated time are asked for.
constexpr int kMaxCalls = 24;
constexpr int kMaxStepsPerCall = 40;
// Nesting limit for random literals: at this depth Literals::any() can draw only scalars, which
// ends its recursion.
constexpr int kMaxDepth = 3;

// A work folder of the process with copies of the shipped data directory and example cell:
// primitives write their models into the data directory and saves write the scene file.
struct Work {
  fs::path root, data, scene, tmp;

  Work() {
    std::string pattern = (fs::temp_directory_path() / "vantorel-fuzz-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the string's own buffer, so the pattern holds the real
    // folder name afterwards. The name is unique, which lets several fuzz processes run side by
    // side.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make the fuzz work folder");
    root = pattern;
    data = root / "data";
    scene = root / "example_cell.json";
    tmp = root / "tmp";
    fs::copy(fs::path(VANTOREL_SOURCE_DIR) / "data", data, fs::copy_options::recursive);
    fs::create_directory(tmp);
  }
  ~Work() {
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would terminate the process.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  // A copy would own the same folder, and the first of the two to be destroyed would delete it
  // under the other.
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  // The scene file as shipped, before each input.
  void reset_scene() const {
    // From the second input on the file already exists, and without overwrite_existing the copy
    // would throw. The data folder is copied once, in the constructor, and is not renewed here.
    fs::copy_file(fs::path(VANTOREL_SOURCE_DIR) / "scenes/example_cell.json", scene,
                  fs::copy_options::overwrite_existing);
  }
};

// Used both as argument values and to choose the scene object to call. Entries are picked by an
// index drawn from the input over the size of the list, so adding or removing one changes what
// saved inputs mean; the same holds for the two lists below.
const std::vector<std::string> kNames = {"table", "tray",  "placer", "camera", "robot", "bin",
                                         "block", "can",   "cube",   "cube1",  "",      "Orbisk"};
// Strings that random bytes would hardly ever form: kinds, states, operation names, model paths
// (some of them missing or outside the folder) and entire workflow documents. The documents let
// one argument describe a chain of nodes.
const std::vector<std::string> kWords = {
    "Cube",          "Box",           "Cylinder",      "Robot",       "Camera3D",  "Camera3DReal",
    "Placer",        "Stacker",       "ActiveObject",  "Cubee",       "joint",     "line",
    "task_next",     "task_current",  "failed",        "generate",    "capture",   "pose_recognize",
    "move",          "pick_move",     "pick_plan",     "move_relatively", "home",  "do",
    "objects/cube/cube.urdf",         "objects/box/box.urdf",         "objects/cylinder/cylinder.urdf",
    "objects/cube/other.urdf",        "stock/tray/tray.urdf",         "stock/camera/sim_camera.urdf",
    "robots/cobot6/cobot6.urdf",      "end_effectors/gripper/gripper.urdf",
    "end_effectors/suction/suction.urdf", "workpieces/lego/lego.urdf", "missing.urdf", "../outside.urdf",
    R"({"run": "", "declare": {}})",
    R"({"run": "a", "declare": {"a": {"name": "robot", "fun": "move", "args": {"joints": [0.1, 0, 0, 0, 0, 0]}, "next": "b"}, "b": {"name": "robot", "fun": "move_relatively", "args": {"target": "task_next"}, "next": "c"}, "c": {"name": "robot", "fun": "move", "args": {"joints": [0.2]}}}})",
    R"({"run": "g", "declare": {"g": {"name": "placer", "fun": "generate", "next": "r"}, "r": {"name": "camera", "fun": "pose_recognize", "next": "p"}, "p": {"name": "robot", "fun": "pick_plan", "args": {"pick_poses": [{"pos": [0, 0, 0.05], "rot": [0, 0, 0]}]}, "next": "m"}, "m": {"name": "robot", "fun": "pick_move"}}})",
    R"({"run": "d", "declare": {"d": {"name": "Orbisk", "fun": "check", "args": {"pick_points": [[[1, 0, 0, 0.2], [0, 1, 0, 0], [0, 0, 1, 0.8], [0, 0, 0, 1]]]}, "next": "m"}, "m": {"name": "robot", "fun": "pick_move"}}})",
};
// Serves for keyword arguments and for the keys of random records alike.
const std::vector<std::string> kKeywords = {"point", "joints",   "speed",    "mode",          "pickup",
                                            "home",  "target",   "pick_poses", "eye_to_hand_transform",
                                            "pick_points", "size", "radius",   "length",        "thickness",
                                            "name",  "interval", "amount",   "center",        "pos",
                                            "rot",   "fov",      "focal",    "pixels_w",      "pixels_h"};

double special_number(FuzzedDataProvider& in) {
  static const double numbers[] = {0,    1,     -1,     0.5,    -0.5,   2,      6,     180,   0.05,   -0.05,
                                   0.3,  0.75,  1.57,   3.1416, 1e-4,   1e-9,   1e6,   1e300, -1e300, 16384,
                                   65536, std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  return numbers[in.ConsumeIntegralInRange<std::size_t>(0, std::size(numbers) - 1)];
}

// Draws from the same provider as random_call(), so the bytes taken here shift every later choice.
// It keeps a reference: the provider must outlive it.
class Literals {
 public:
  explicit Literals(FuzzedDataProvider& in) : in_(in) {}

  Value any(int depth = 0) {
    // Cases 0 to 6 are scalars and the rest build containers, so the narrower range at the depth
    // limit stops the nesting: any(0) may hold any(1), then any(2), then any(3), which is a
    // scalar. Once the input is used up, the draw gives 0, a null value.
    switch (in_.ConsumeIntegralInRange(0, depth >= kMaxDepth ? 6 : 12)) {
      case 0: return Value();
      case 1: return Value(in_.ConsumeBool());
      case 2: return Value(in_.ConsumeIntegralInRange<std::int64_t>(-3, 8));
      case 3: return Value(in_.ConsumeIntegral<std::int64_t>());
      case 4: return Value(number());
      case 5: return Value(name());
      case 6: return Value(word());
      case 7: return numbers(3);
      case 8: return numbers(6);
      case 9: return matrix();
      case 10: return pick_poses();
      case 11: {
        std::vector<Value> items(in_.ConsumeIntegralInRange(0, 4));
        for (Value& v : items) v = any(depth + 1);
        return in_.ConsumeBool() ? Value::list(std::move(items)) : Value::tuple(std::move(items));
      }
      default: {
        Record r;
        for (int k = in_.ConsumeIntegralInRange(0, 3); k > 0; --k) r.set(keyword(), any(depth + 1));
        return Value(std::move(r));
      }
    }
  }
  double number() {
    return in_.ConsumeBool() ? special_number(in_) : in_.ConsumeFloatingPointInRange<double>(-4, 4);
  }
  Value numbers(std::size_t n) {
    // About one list in eight gets a random length from 0 to 8, to reach the length checks; the
    // others keep the length asked for, so that calls also get past those checks.
    if (in_.ConsumeIntegralInRange(0, 7) == 0) n = in_.ConsumeIntegralInRange<std::size_t>(0, 8);
    std::vector<Value> items;
    for (std::size_t k = 0; k < n; ++k) {
      // About one item in sixteen may be of another type. Passing kMaxDepth makes it a scalar, so
      // a list of numbers never nests.
      if (in_.ConsumeIntegralInRange(0, 15) == 0) items.push_back(any(kMaxDepth));
      else items.emplace_back(number());
    }
    return Value::list(std::move(items));
  }
  Value matrix() {
    std::vector<Value> rows;
    // Each row draws its own length, so a matrix can be ragged, but there are always four rows.
    for (int r = 0; r < 4; ++r) rows.push_back(numbers(4));
    return Value::list(std::move(rows));
  }
  Value pick_poses() {
    std::vector<Value> poses;
    for (int k = in_.ConsumeIntegralInRange(0, 3); k > 0; --k)
      poses.emplace_back(Record{{"pos", numbers(3)}, {"rot", numbers(3)}});
    return Value::list(std::move(poses));
  }
  std::string name() { return pick(kNames); }
  std::string word() { return in_.ConsumeBool() ? pick(kWords) : in_.ConsumeRandomLengthString(16); }
  std::string keyword() { return pick(kKeywords); }

 private:
  // The list must not be empty: size() - 1 would wrap around. The reference returned points into
  // the list, and the callers copy it.
  const std::string& pick(const std::vector<std::string>& from) {
    return from[in_.ConsumeIntegralInRange<std::size_t>(0, from.size() - 1)];
  }
  FuzzedDataProvider& in_;
};

// The services of one server over a fresh load of the example cell.
struct Server {
  // Members are built in the order of their declaration below: the log must exist before the scene
  // that is given its address, and the scene before the services that refer to it. Destruction
  // runs the other way round.
  explicit Server(const Work& work)
      : scene(64, 48, work.data.string(), work.tmp.string(), &log),
        service(scene, traces),
        editor(scene, traces),
        workflow(scene, traces) {
    service.file().load(work.scene.string());
    // These root names have to match those random_call() writes into call.root.
    evaluator.add_root("scene", service);
    evaluator.add_root("editor", editor);
    evaluator.add_root("workflow", workflow);
  }

  MemoryLogSink log;
  std::ostringstream traces;
  Scene scene;
  SceneService service;
  Editor editor;
  Workflow workflow;
  channel::Evaluator evaluator;
};

// A call on one of the reachable targets, by one of the target's own operation names (or any
// name, rarely).
Call random_call(FuzzedDataProvider& in, Literals& literals, Server& server) {
  Call call;
  // Serves only to look up operation names. The evaluator finds its target again from the root and
  // steps, so both must describe the same object.
  ops::Target* target = nullptr;
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
      call.root = "scene";
      target = &server.service;
      break;
    case 1:
      call.root = "editor";
      target = &server.editor;
      break;
    case 2:
      call.root = "workflow";
      target = &server.workflow;
      break;
    case 3:
      call.root = "workflow";
      call.steps = {{CallStep::Kind::Member, "active_plugins_by_name", {}}, {CallStep::Kind::Lookup, "", Value("Orbisk")}};
      if (const auto* plugin = server.workflow.active_plugins_by_name().find("Orbisk")) target = plugin->get();
      break;
    // Takes draws 4 and 5, so scene objects get twice the share of each other target.
    default: {
      const std::string name = literals.name();
      call.root = "scene";
      call.steps = {{CallStep::Kind::Member, "active_objs_by_name", {}}, {CallStep::Kind::Lookup, "", Value(name)}};
      SceneObject* object = server.scene.registry().find_by_name(name);
      // Stays null when no object has the name or the object is not an ActiveObject. The call is
      // still made, with a random word as its operation, to try the evaluator's handling of such
      // paths.
      target = object ? dynamic_cast<ActiveObject*>(object) : nullptr;
      // One time in four the call goes one step further, to the end effector. The result may be
      // null again, which the choice of names below allows for.
      if (target && in.ConsumeIntegralInRange(0, 3) == 0) {
        call.steps.push_back({CallStep::Kind::Member, "end_effector_obj", {}});
        target = target->member("end_effector_obj").object;
      }
    }
  }
  const std::vector<std::string> names = target ? target->operations().names() : std::vector<std::string>{};
  // One call in 32 ignores the target's own names, so that unknown operations are tried too.
  call.operation = names.empty() || in.ConsumeIntegralInRange(0, 31) == 0
                       ? literals.word()
                       : names[in.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)];
  for (int k = in.ConsumeIntegralInRange(0, 3); k > 0; --k) call.args.push_back(literals.any());
  for (int k = in.ConsumeIntegralInRange(0, 3); k > 0; --k) call.kwargs.emplace_back(literals.keyword(), literals.any());
  return call;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and kept for the life of the process, since copying the data folder
  // for every input would be slow.
  static const Work work;
  // Has to come before the Server, whose constructor loads this file; an earlier input may have
  // saved over it.
  work.reset_scene();
  FuzzedDataProvider in(data, size);
  Literals literals(in);
  Server server(work);
  for (int n = 0; n < kMaxCalls && in.remaining_bytes() > 0; ++n) {
    const Call call = random_call(in, literals, server);
    try {
      server.evaluator.evaluate(call);
    } catch (const std::exception&) {
      // A failed command: the server would end its service here, in order.
    }
    try {
      // The time handed over is a whole number of timesteps from 0 to 40; with 0 the tick runs
      // without any time passing.
      server.scene.update_for_tick(in.ConsumeIntegralInRange(0, kMaxStepsPerCall) * server.scene.timestep());
    } catch (const std::exception&) {
      return 0;  // a failed tick ends the service
    }
  }
  // Reached when the calls or the input run out. After a failed tick the server is torn down
  // without this stop.
  server.workflow.stop();
  return 0;
}
