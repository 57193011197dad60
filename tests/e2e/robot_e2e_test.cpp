// Robots over the channel: the record, assembly lines and files, reassembly, joint control,
// kinematics and planning, the end effector member.
#include <cmath>
#include <filesystem>

#include "e2e_fixture.h"

namespace vantorel::test {
namespace {

namespace fs = std::filesystem;

const std::string kGripper = std::string(VANTOREL_DATA) + "/end_effectors/gripper/gripper.urdf";
const std::string kSuction = std::string(VANTOREL_DATA) + "/end_effectors/suction/suction.urdf";

// Builds one Robot record as JSON text. `extra` is spliced in raw just before the closing brace,
// so it must be empty or begin with a comma, as in `, "speed": 2`.
std::string robot(const std::string& extra = "", const std::string& base = "robots/short_arm/short_arm.urdf") {
  return R"({"kind": "Robot", "name": "r1", "base": ")" + base + R"(", "pos": [0.3, -0.2, 0.5], "rot": [0, 0, 0.7])" +
         extra + "}";
}

std::string json_text(const Value& v) { return to_json(v, JsonStyle::Reply); }

std::vector<double> numbers(const Value& list) {
  std::vector<double> out;
  for (const Value& v : list.items()) out.push_back(v.as_number());
  return out;
}

class RobotServer : public ServerTest {
 protected:
  // The merged model files named by the "robot urdf" lines so far.
  std::vector<fs::path> model_files() {
    // Paths come out in the order the server printed them, so the last one is the newest model.
    // The prefix `robot urdf ` is 11 characters long, which is where substr starts: `robot urdf
    // /tmp/a.urdf` gives `/tmp/a.urdf`.
    std::vector<fs::path> files;
    for (const std::string& line : server_->stdout_lines()) {
      if (line.rfind("robot urdf ", 0) == 0) files.emplace_back(line.substr(11));
    }
    return files;
  }
  // server_ is null when a test ends before starting a process. Models that a later assembly
  // already deleted are still listed, but fs::remove merely answers false for a missing file.
  void TearDown() override {
    if (server_)
      for (const fs::path& f : model_files()) fs::remove(f);
  }
  const std::string r1 = "scene.active_objs_by_name['r1'].";
};

TEST_F(RobotServer, RecordListsItsKeysInOrderWithNormalisedLists) {
  // The record gives two reset poses and seven damping values for an arm of six used joints, plus
  // a key `x` that the listing must not show. The short list is to be filled with zeros and the
  // long one cut to six.
  ServerProcess& server = start(R"({"active_objects": [)" +
                                robot(R"(, "reset_joint_poses": [0.1, 0.2], "joint_damping": [1, 2, 3, 4, 5, 6, 7], "x": 1)") +
                                "]}");
  Client client(server);
  client.command("scene.play(False)");  // the record and the pose below are read in one state
  const Value p = client.json(r1 + "properties()");
  EXPECT_EQ(p.as_record().keys(),
            (std::vector<std::string>{"kind", "name", "base", "pos", "rot", "scale", "user_data", "speed",
                                      "end_effector", "joint_damping", "current_joint_poses", "reset_joint_poses",
                                      "end_effector_pos", "end_effector_rot"}));
  // Comparing reply text instead of numbers also pins the number form: the filled-in joints read
  // `0`, an integer, while the default speed reads `1.0`.
  EXPECT_EQ(json_text(p.as_record().at("reset_joint_poses")), "[0.1, 0.2, 0, 0, 0, 0]");
  EXPECT_EQ(json_text(p.as_record().at("joint_damping")), "[1, 2, 3, 4, 5, 6]");
  EXPECT_EQ(json_text(p.as_record().at("speed")), "1.0");
  EXPECT_EQ(json_text(client.json(r1 + "get_joints()")), "[0.1, 0.2, 0, 0, 0, 0]");
  const Value pose = client.json(r1 + "get_end_effector_pose()");
  EXPECT_EQ(json_text(p.as_record().at("end_effector_pos")),
            json_text(Value::list({pose.items()[0], pose.items()[1], pose.items()[2]})));

  client.command("scene.save()");
  client.json("scene.get_profile()");
  const Value saved = parse_json(scene_file()).as_record().at("active_objects").as_list().at(0);
  EXPECT_EQ(saved.as_record().keys(), p.as_record().keys());
  EXPECT_EQ(finish(client), 0);
}

TEST_F(RobotServer, EveryAssemblyPrintsOneLineAndReplacesTheModelFileInTheTmpDir) {
  // No end effector is given, so the first assembly carries the plain EndEffector, which reports
  // no `picking`. Each set_end_effector below assembles the robot again with a fresh tool: picking
  // is turned on for the gripper, yet the suction tool begins with false.
  ServerProcess& server = start(R"({"active_objects": [)" + robot() + "]}");
  Client client(server);
  EXPECT_EQ(json_text(client.json(r1 + "end_effector_obj.get_properties()")), R"({"king": "EndEffector"})");
  client.command(r1 + "set_end_effector('" + kGripper + "')");
  EXPECT_EQ(json_text(client.json(r1 + "end_effector_obj.get_properties()")), R"({"king": "Gripper", "picking": false})")
      << "rebuilt at once";
  client.command(r1 + "end_effector_obj.do(True)");
  EXPECT_EQ(json_text(client.json(r1 + "end_effector_obj.get_properties()")), R"({"king": "Gripper", "picking": true})");
  client.command(r1 + "set_end_effector('" + kSuction + "')");
  EXPECT_EQ(json_text(client.json(r1 + "end_effector_obj.get_properties()")), R"({"king": "Suction", "picking": false})");
  const Value p = client.json(r1 + "properties()");
  EXPECT_EQ(p.as_record().at("end_effector"), Value(kSuction));
  EXPECT_EQ(client.json("scene.active_objs[" + std::to_string(1) + "].properties()").as_record().at("name"), Value("r1"))
      << "found by its body id after the rebuilds";

  const std::vector<fs::path> files = model_files();
  // One assembly at the start and one for each of the two tool changes make three lines. The size
  // is asserted because the entries are indexed below.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(std::set<fs::path>(files.begin(), files.end()).size(), 3u);
  for (const fs::path& f : files) EXPECT_EQ(f.parent_path(), server.work_dir() / "tmp") << f;
  EXPECT_FALSE(fs::exists(files[0]));
  EXPECT_FALSE(fs::exists(files[1]));
  EXPECT_TRUE(fs::is_regular_file(files[2]));
  EXPECT_EQ(finish(client), 0);
  EXPECT_FALSE(fs::exists(files[2])) << "the tmp_dir goes at exit";
}

TEST_F(RobotServer, SetSpeedAndSetJointsOverTheChannel) {
  ServerProcess& server = start(R"({"active_objects": [)" + robot() + "]}");
  Client client(server);
  // The order matters, as each row starts from the speed the previous one left. Magnitudes up to
  // 0.5 are ignored, so 0.5, -0.5 and 0 keep the initial 1.0; 0.51 and -2 are taken, sign
  // included; 0.3 is ignored again and leaves -2.
  const std::vector<std::pair<std::string, std::string>> speeds{
      {"0.5", "1.0"}, {"-0.5", "1.0"}, {"0", "1.0"}, {"0.51", "0.51"}, {"-2", "-2"}, {"0.3", "-2"}};
  for (const auto& [given, reported] : speeds) {
    client.command(r1 + "set_speed(" + given + ")");
    EXPECT_EQ(json_text(client.json(r1 + "properties()").as_record().at("speed")), reported) << given;
  }
  // Values past the sixth are dropped, but too few are an error: two values for six joints end the
  // service. The process still exits with 0, so the cause is looked for in stderr.
  client.command(r1 + "set_joints([0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 7, 8])");
  EXPECT_EQ(json_text(client.json(r1 + "get_joints()")), "[0.1, -0.2, 0.3, -0.4, 0.5, -0.6]");
  client.command(r1 + "set_joints([0.1, 0.2])");
  EXPECT_TRUE(client.wait_closed(20s)) << "a failing command ends the service";
  EXPECT_EQ(server_->wait_exit(20s), 0);
  EXPECT_THAT(server.stderr_text(), HasSubstr("2 values for 6 used joints"));
}

TEST_F(RobotServer, EndPoseFromJointPosesIsThePoseAfterSetJoints) {
  ServerProcess& server = start(R"({"active_objects": [)" + robot() + "]}");
  Client client(server);
  // The prediction is asked for before the arm is set, so it cannot simply repeat the present
  // pose: in the second round the arm still stands at the first set of joints.
  for (const char* joints : {"[0.4, -1.2, 1.5, -1.7, -1.5, 0.3]", "[-2.0, -0.6, -1.2, 0.8, 1.2, -2.0]"}) {
    const std::vector<double> predicted = numbers(client.json(r1 + "end_pose_from_joint_poses(" + joints + ")"));
    client.command(r1 + "set_joints(" + joints + ")");
    const std::vector<double> reached = numbers(client.json(r1 + "get_end_effector_pose()"));
    ASSERT_EQ(predicted.size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(predicted[i], reached[i], 1e-9) << joints << " item " << i;
  }
  EXPECT_EQ(finish(client), 0);
}

TEST_F(RobotServer, PlansAnswerRoutesOf180Points) {
  ServerProcess& server =
      start(R"({"active_objects": [)" + robot(R"(, "reset_joint_poses": [0, -1.2, 1.4, -1.7, -1.57, 0])") + "]}");
  Client client(server);
  const std::vector<double> pose = numbers(client.json(r1 + "get_end_effector_pose()"));
  // Gives the two list arguments of plan(), position then rotation, from the present pose raised
  // by `dz`. std::to_string keeps six decimals, so the target may differ from the reported pose by
  // up to 0.0000005 in each number.
  auto target = [&](double dz) {
    // std::string("["): "[" + a temporary string makes GCC 12 warn (-Wrestrict).
    return std::string("[").append(std::to_string(pose[0])) + ", " + std::to_string(pose[1]) + ", " +
           std::to_string(pose[2] + dz) + "], [" + std::to_string(pose[3]) + ", " + std::to_string(pose[4]) + ", " +
           std::to_string(pose[5]) + "]";
  };
  const Value joint = client.json(r1 + "plan(" + target(0.05) + ")");
  const Value line = client.json(r1 + "plan(" + target(0.05) + ", mode='line')");
  for (const Value* route : {&joint, &line}) {
    ASSERT_EQ(route->items().size(), 180u);
    for (const Value& point : route->items()) EXPECT_EQ(point.items().size(), 6u);
  }
  EXPECT_EQ(json_text(joint.items().front()), "[0.0, -1.2, 1.4, -1.7, -1.57, 0.0]") << "joint mode starts at the last command";
  // Line mode solves for joints even at its starting point, so its first entry is compared within
  // 1e-4, whereas joint mode has to repeat the commanded values as text.
  const std::vector<double> first = numbers(line.items().front());
  const std::vector<double> reset{0, -1.2, 1.4, -1.7, -1.57, 0};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(first[i], reset[i], 1e-4) << "the solve of the present pose";
  EXPECT_EQ(finish(client), 0);
}

TEST_F(RobotServer, ABrokenToolFailsTheStartNamingTheFileAndQuotingItOnlyInsideTheDataDirectory) {
  // The mimic joint's multiplier of 0.5 is what the loader must reject and quote. The same text
  // serves both halves of the test, so the different messages come from where the file lies.
  const std::string text = R"(<robot kind="Gripper"><link name="m"/><link name="f"/>)"
                           R"(<joint name="a" type="prismatic"><parent link="m"/><child link="f"/>)"
                           R"(<mimic joint="x" multiplier="0.5"/></joint></robot>)";
  scene_dir_.write_file("data/bad/bad_tool.urdf", text);
  ServerProcess& server = start(R"({"active_objects": [)" + robot(R"(, "end_effector": "bad/bad_tool.urdf")") + "]}");
  EXPECT_EQ(server.wait_exit(20s), 1);
  EXPECT_THAT(server.stderr_text(), HasSubstr("bad/bad_tool.urdf"));
  EXPECT_THAT(server.stderr_text(), HasSubstr("multiplier '0.5'"));

  const std::string outside = scene_dir_.write_file("bad_tool.urdf", text).string();
  // For a path outside the data directory the message must give the path and the reason but not
  // the file's content; the absence of `0.5` stands for that.
  ServerProcess& again = start(R"({"active_objects": [)" + robot(R"(, "end_effector": ")" + outside + R"(")") + "]}");
  EXPECT_EQ(again.wait_exit(20s), 1);
  EXPECT_THAT(again.stderr_text(), HasSubstr(outside));
  EXPECT_THAT(again.stderr_text(), HasSubstr("lies outside the data directory"));
  EXPECT_THAT(again.stderr_text(), ::testing::Not(HasSubstr("0.5")));
}

TEST_F(RobotServer, SignalsTakeLiteralArgumentsFromTheChannel) {
  ServerProcess& server = start(R"({"active_objects": [)" + robot(R"(, "end_effector": ")" + kSuction + R"(")") + "]}");
  Client client(server);
  // Extra positional and keyword arguments are accepted, and signal_pick turns picking on.
  // signal_do and signal_move take the wanted state from `pickup`; a speed of 0 does not keep the
  // latter from applying it.
  client.command(r1 + "signal_pick(1, 'any', x=2)");
  EXPECT_EQ(json_text(client.json(r1 + "end_effector_obj.get_properties()")), R"({"king": "Suction", "picking": true})");
  client.command(r1 + "signal_do(pickup=False)");
  EXPECT_EQ(json_text(client.json(r1 + "end_effector_obj.get_properties()")), R"({"king": "Suction", "picking": false})");
  client.command(r1 + "signal_move(speed=0, pickup=True)");
  EXPECT_EQ(json_text(client.json(r1 + "end_effector_obj.get_properties()")), R"({"king": "Suction", "picking": true})");
  client.command(r1 + "signal_pick_plan()");
  EXPECT_TRUE(client.wait_closed(20s)) << "a pick plan without its one positional value fails the command";
  EXPECT_EQ(server_->wait_exit(20s), 0);
  EXPECT_THAT(server.stderr_text(), HasSubstr("exactly one positional value"));
}

}  // namespace
}  // namespace vantorel::test
