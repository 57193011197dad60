// What a careless or hostile client must not be able to do to the user's scene: lose it through a
// save, end the service by editing under a running workflow, read past a buffer, or slip a
// non-finite number into the engine or the scene file.
#include <filesystem>

#include "e2e_fixture.h"

namespace vantorel::test {
namespace {

namespace fs = std::filesystem;

// `extra` goes in unchanged before the closing brace and therefore has to start with a comma.
std::string robot_record(const std::string& extra = "") {
  return R"({"kind": "Robot", "name": "r1", "base": "robots/short_arm/short_arm.urdf", "pos": [0, 0, 0], "rot": [0, 0, 0])" +
         extra + "}";
}

const std::string r1 = "scene.active_objs_by_name['r1'].";

// A list nested `depth` deep around `count` zeros: small as a call line, large once indented.
std::string nested_zeros(int depth, int count) {
  // For example, nested_zeros(2, 3) gives `[[0, 0, 0]]`.
  std::string zeros;
  for (int i = 0; i < count; ++i) zeros += i ? ", 0" : "0";
  return std::string(depth, '[') + zeros + std::string(depth, ']');
}

std::vector<double> numbers(const Value& list) {
  std::vector<double> out;
  for (const Value& v : list.items()) out.push_back(v.as_number());
  return out;
}

class SceneSafety : public ServerTest {
 protected:
  void TearDown() override { remove_models(); }
  // The merged robot models of the present server, which stay after it by design.
  void remove_models() {
    // The paths are known only from the output of the process now in server_. A test that starts
    // several servers must therefore call this before each new start, or the earlier models stay
    // on disk.
    if (!server_) return;
    for (const std::string& line : server_->stdout_lines())
      if (line.starts_with("robot urdf ")) fs::remove(line.substr(11));
  }
  // Physics steps made so far.
  static long long steps(Client& client) {
    return client.json("scene.get_sim_time()").as_record().at("physics_steps").as_int();
  }
  // Handles lines until the world has made `n` more physics steps.
  static void run_steps(Client& client, long long n) {
    // The target is fixed once, from the count at entry, and the queries themselves keep the
    // server busy while it steps. There is no time limit, so the world must be playing. The count
    // may end somewhat above `n`.
    const long long until = steps(client) + n;
    while (steps(client) < until) client.json("scene.get_sim_time()");
  }
};

TEST_F(SceneSafety, ASaveTooLargeToLoadIsRefusedBeforeWritingAndServiceGoesOn) {
  start("{\"active_objects\": [" + block("b") + "]}");
  const std::string before = scene_file();
  Client client(*server_);
  // 190 levels deep, each zero takes a line of 385 bytes in the indented file: 69 MB.
  client.command("scene.set_user_data(" + nested_zeros(190, 180'000) + ")");
  client.command("scene.save()");
  client.json("scene.get_sim_time()");  // the save has run once this answers
  EXPECT_EQ(scene_file(), before) << "nothing was written";
  EXPECT_EQ(client.json("scene.get_profile()").as_record().at("user_data"), Value(""))
      << "the scene record stays as last saved";
  // Replacing the value brings the scene under the limit again, and the second save must then
  // succeed: a refusal leaves no lasting state behind.
  client.command("scene.set_user_data('small again')");
  client.command("scene.save()");
  client.json("scene.get_sim_time()");
  EXPECT_THAT(scene_file(), HasSubstr("\"user_data\": \"small again\""));
  EXPECT_EQ(finish(client), 0);
  EXPECT_THAT(server_->stderr_text(), HasSubstr("scene.save() failed"));
  EXPECT_THAT(server_->stderr_text(), HasSubstr("more than 67108864 bytes, the most that a load reads"));
}

TEST_F(SceneSafety, AFailedWriteIsTracedAndEditsSurviveForTheNextSave) {
  start("{\"active_objects\": [" + block("b") + "]}");
  // The new name is a sibling of the folder, so the rename moves the directory as a whole and can
  // be undone with its content intact.
  const fs::path folder = scene_dir_.path(), away = folder.string() + "-away";
  Client client(*server_);
  client.command("scene.active_objs_by_name['b'].set_user_data('edited')");
  client.json("scene.get_sim_time()");  // loaded and edited: "Serving on" comes before the load
  fs::rename(folder, away);  // the scene's folder is gone: nothing can be written beside the file
  client.command("scene.save()");
  EXPECT_EQ(client.json("scene.active_objs_by_name['b'].properties()").as_record().at("user_data"), Value("edited"))
      << "the service goes on with the edit";
  // The folder has to be back before the second save. The edit was never written by the first one,
  // so finding it in the file shows that it was kept in memory.
  fs::rename(away, folder);
  client.command("scene.save()");
  EXPECT_EQ(finish(client), 0);
  EXPECT_THAT(scene_file(), HasSubstr("\"user_data\": \"edited\""));
  EXPECT_THAT(server_->stderr_text(), HasSubstr("scene.save() failed"));
  EXPECT_THAT(server_->stderr_text(), HasSubstr((folder / "cell.json").string()));
}

TEST_F(SceneSafety, RemovingTheObjectOfTheRunningNodeStopsTheRunOnly) {
  start("{\"active_objects\": [" + robot_record() + "]}");
  Client client(*server_);
  // The workflow is JSON inside a quoted string argument: `run` names the node to begin with, and
  // `declare` maps node `a` to the function `move` of object r1. The move is still under way when
  // the object is removed by the next lines.
  client.command(R"(workflow.set('{"run": "a", "declare": {"a": {"name": "r1", "fun": "move", )"
                 R"("args": {"joints": [0.5, 0, 0, 0, 0, 0]}}}}'))");
  client.command("workflow.start()");
  client.command("editor.remove('r1')");
  EXPECT_TRUE(server_->wait_stdout_contains("Workflow stopped!", 20s)) << server_->stdout_text();
  EXPECT_EQ(client.json("scene.get_active_obj_properties()"), Value::record()) << "the service goes on";
  EXPECT_EQ(finish(client), 0);
  // The vanished object must be reported as the workflow's own stop, on stdout. A `scene tick
  // failed` on stderr would mean that the error had escaped into the scene's tick instead.
  EXPECT_THAT(server_->stdout_text(), HasSubstr("no scene object and no plugin is named 'r1'"));
  EXPECT_THAT(server_->stderr_text(), Not(HasSubstr("scene tick failed")));
}

TEST_F(SceneSafety, ARoutePointShorterThanTheJointsIsRefused) {
  start("{\"active_objects\": [" + robot_record() + "]}");
  Client client(*server_);
  // The first point has one value and the second all six, so a check of the last point alone would
  // let this route through.
  client.command(r1 + "signal_pick_move([[0], [0, 0, 0, 0, 0, 0]])");
  EXPECT_TRUE(client.wait_closed(20s)) << "a bad argument fails the command";
  EXPECT_EQ(server_->wait_exit(20s), 0);
  EXPECT_THAT(server_->stderr_text(), HasSubstr("a route point of the pick pose has 1 values for 6 used joints"));
}

TEST_F(SceneSafety, NonFiniteNumbersAreRefusedAtEveryEntry) {
  const std::string objects = "{\"active_objects\": [" + robot_record() + ", " + block("b") + "]}";
  // Each row pairs a command with the start of the message it must cause. 1e999 is beyond the
  // range of a double and is read as infinity, which is how a plain number literal brings in a
  // non-finite value.
  const std::pair<std::string, std::string> lines[] = {
      {r1 + "set_joints([1e999, 0, 0, 0, 0, 0])", "joint_poses must be a finite number, got inf"},
      {r1 + "set_end_effector_pose([0.3, 0, 1e999, 0, 0, 0])", "pose must be a finite number, got inf"},
      {r1 + "signal_move(point=[0.3, 0, 0.4, 0, -1e999, 0])", "point must be a finite number, got -inf"},
      {r1 + "signal_move(joints=[0, 0, 1e999, 0, 0, 0])", "joints must be a finite number, got inf"},
      {r1 + "signal_move(joints=[0, 0, 0, 0, 0, 0], speed=1e999)", "speed must be a finite number, got inf"},
      {r1 + "plan([0.3, 0, 1e999], [0, 0, 0])", "target_pos must be three finite numbers"},
      {"scene.active_objs_by_name['b'].set_pos([1e999, 0, 0])", "pos must be three finite numbers, got [inf, 0, 0]"},
      {"scene.active_objs_by_name['b'].set_rot([0, 0, -1e999])", "rot must be three finite numbers"},
  };
  for (const auto& [line, message] : lines) {
    // A refused command ends the service, so each row needs its own server, and the previous one's
    // models are removed while its output can still be read.
    remove_models();
    start(objects);
    Client client(*server_);
    client.connection().send(line + "\n");
    EXPECT_TRUE(client.wait_closed(20s)) << line;
    EXPECT_EQ(server_->wait_exit(20s), 0) << line;
    EXPECT_THAT(server_->stderr_text(), HasSubstr(message)) << line;
  }
  // These values come from the scene file, where NaN and Infinity are readable words. The block's
  // extra `pos` repeats a key it already has, and the expected message shows that the later one
  // counts. A bad record fails the load, hence exit code 1 here and 0 for the commands above.
  const std::pair<std::string, std::string> files[] = {
      {block("b", R"(, "pos": [NaN, 0, 0.1])"), "pos must be three finite numbers, got [nan, 0, 0.1]"},
      {robot_record(R"(, "reset_joint_poses": [0, Infinity])"), "reset_joint_poses must be a finite number, got inf"},
      {robot_record(R"(, "speed": NaN)"), "speed must be a finite number, got nan"},
  };
  for (const auto& [record, message] : files) {
    remove_models();
    start("{\"active_objects\": [" + record + "]}");
    EXPECT_EQ(server_->wait_exit(20s), 1) << record;
    EXPECT_THAT(server_->stderr_text(), HasSubstr(message)) << record;
  }
}

TEST_F(SceneSafety, ASavedSceneHoldsNoNonFiniteNumber) {
  start("{\"active_objects\": [" + robot_record() + ", " + block("b") + "]}");
  {
    Client client(*server_);
    client.command(r1 + "set_joints([0.1, -0.2, 0.3, 0, 0, 0])");
    client.command("scene.active_objs_by_name['b'].set_pos([0.5, 0.5, 0.1])");
    client.command("scene.save()");
    EXPECT_EQ(finish(client), 0);
  }
  EXPECT_THAT(scene_file(), Not(HasSubstr("NaN")));
  EXPECT_THAT(scene_file(), Not(HasSubstr("Infinity")));
  EXPECT_THAT(scene_file(), HasSubstr("0.5"));
}

TEST_F(SceneSafety, AStopInTheMiddleOfAMoveLeavesTheRecordEqualToTheArm) {
  start("{\"active_objects\": [" + robot_record(R"(, "reset_joint_poses": [0, -1.2, 1.4, -1.7, -1.57, 0])") + "]}");
  Client client(*server_);
  const std::vector<double> reset{0, -1.2, 1.4, -1.7, -1.57, 0};
  client.command(R"(workflow.set('{"run": "a", "declare": {"a": {"name": "r1", "fun": "move", )"
                 R"("args": {"joints": [0.8, -0.6, 0.9, -1.2, -1.0, 0.5]}}}}'))");
  client.command("workflow.start()");
  // The first joint travels from 0 to 0.8, so a reading above 0.1 after about 100 steps shows that
  // the route has begun.
  run_steps(client, 100);  // past the middle of the 180-step route
  const std::vector<double> interrupted = numbers(client.json(r1 + "get_joints()"));
  EXPECT_GT(std::abs(interrupted[0]), 0.1) << "the arm is under way";
  client.command("workflow.stop()");
  // Stopping puts the joint record back to the reset values at once, and these must match exactly.
  // The arm itself needs time to get there, so another 360 steps, twice the length of a route,
  // pass before the two are compared.
  EXPECT_EQ(numbers(client.json(r1 + "get_joints()")), reset);
  run_steps(client, 360);
  const Value record = client.json(r1 + "get_joints()");
  // The recorded joints are turned into a pose by calculation and set against the pose the arm
  // reports. If the stop reset only the record, the two positions would differ by more than the
  // 1e-3 allowed.
  const std::vector<double> record_pose =
      numbers(client.json(r1 + "end_pose_from_joint_poses(" + to_json(record, JsonStyle::Reply) + ")"));
  const std::vector<double> arm_pose = numbers(client.json(r1 + "get_end_effector_pose()"));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(record_pose[i], arm_pose[i], 1e-3) << "position " << i;
  EXPECT_EQ(finish(client), 0);
}

}  // namespace
}  // namespace vantorel::test
