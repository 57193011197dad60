#pragma once
// A scene on the small fixture data directory (short arms, test tools) for robot tests; the
// shipped tools and the brick are reached by absolute paths into the data directory.
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "geometry/value_convert.h"
#include "objects/robot/robot.h"
#include "scene/scene.h"
#include "services/kind_factory.h"
#include "support/temp_dir.h"
#include "value/json.h"

namespace vantorel::testing {

inline const std::string kFixtureData = std::string(VANTOREL_FIXTURES) + "/scene_data";
inline const std::string kGripper = std::string(VANTOREL_DATA) + "/end_effectors/gripper/gripper.urdf";
inline const std::string kSuction = std::string(VANTOREL_DATA) + "/end_effectors/suction/suction.urdf";
inline const std::string kBrick = std::string(VANTOREL_DATA) + "/workpieces/lego/lego.urdf";
inline const std::string kShortArm = "robots/short_arm/short_arm.urdf";

// A robot record: the base keys, then the kind's own keys given as JSON.
inline Value robot_record(const std::string& own_keys = "{}", const std::string& base = kShortArm,
                          Value pos = Value::list({0, 0, 0}), Value rot = Value::list({0, 0, 0})) {
  Value r(Record{{"kind", "Robot"}, {"name", "r1"}, {"base", base}, {"pos", pos}, {"rot", rot}});
  for (const auto& [key, value] : parse_json(own_keys).as_record()) r.as_record().set(key, value);
  return r;
}

class RobotScene : public ::testing::Test {
 protected:
  // The merged model files stay after a run by design; tests remove theirs.
  ~RobotScene() override {
    std::istringstream lines(log.text());
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("robot urdf ", 0) == 0) std::filesystem::remove(line.substr(11));
    }
  }

  std::shared_ptr<Robot> make_robot(const Value& record) {
    return std::static_pointer_cast<Robot>(make_object(scene, "Robot", record));
  }
  // Whole physics steps through the scene's update of `robot` (the tick does the same).
  void step(Robot& robot, int steps) {
    for (int i = 0; i < steps; ++i) {
      robot.update(scene.timestep());
      scene.engine().step_simulation();
    }
  }

  MemoryLogSink log;
  test::TempDir tmp{"vantorel-robot-tmp"};
  Scene scene{64, 48, kFixtureData, tmp.path().string(), &log};
};

inline std::string json_text(const Value& v) { return to_json(v, JsonStyle::Reply); }

inline std::vector<double> numbers(const Value& list) {
  std::vector<double> out;
  for (const Value& v : list.items()) out.push_back(v.as_number());
  return out;
}

}  // namespace vantorel::testing
