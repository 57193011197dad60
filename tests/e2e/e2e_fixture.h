#pragma once
// A server on a copy of the small fixture data directory, with a scene file of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "support/server_process.h"
#include "support/test_client.h"
#include "value/json.h"

namespace vantorel::test {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

inline std::string fixture_data() { return std::string(VANTOREL_FIXTURES) + "/scene_data"; }

inline std::string block(const std::string& name, const std::string& extra = "") {
  return R"({"kind": "ActiveObject", "name": ")" + name +
         R"(", "base": "models/block.urdf", "pos": [0, 0, 0.1], "rot": [0, 0, 0])" + extra + "}";
}

// A real server on copies of a shipped scene (scenes/) and of the shipped data directory.
class ShippedCell {
 public:
  explicit ShippedCell(const std::string& scene_name, int width = 64, int height = 48)
      : server(VANTOREL_SERVER_BIN,
               ServerArgs{.width = width,
                          .height = height,
                          .scene_path = work_.copy_in(std::string(VANTOREL_FIXTURES) + "/../../scenes/" + scene_name,
                                                      "cell.json").string(),
                          .data_dir = work_.copy_in(VANTOREL_DATA, "data").string(),
                          .tmp_dir = {}}) {}

 private:
  TempDir work_{"vantorel-e2e-cell"};

 public:
  ServerProcess server;
};

// Starts the scene's workflow seeded and as fast as the machine allows, one physics step per
// tick, so that the run is the same on every machine and every try.
inline void start_workflow_fast(Client& client, int seed) {
  client.command("scene.play(False)");  // no time passes while the run is set up
  client.command("scene.set_seed(" + std::to_string(seed) + ")");
  client.command("scene.set_time_scale(0)");
  client.command("workflow.start()");
  client.command("scene.play()");
}

// A ray pick of the view: the scene object's name ("" for none) and the point hit.
using Hit = std::tuple<std::string, double, double, double>;

// The ray picks of an n x n grid over the middle `span` of the view, rounded to a tenth of a
// millimetre.
inline std::vector<Hit> ray_grid(Client& client, int n = 12, double span = 1.0) {
  std::vector<Hit> hits;
  const auto at = [&](int i) { return std::to_string(0.5 - span / 2 + span * (i + 0.5) / n); };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const Value pick = client.json("editor.ray(" + at(i) + ", " + at(j) + ")");
      const auto& pos = pick.as_record().at("pos").as_list();
      const auto r = [](const Value& v) { return std::round(v.as_number() * 1e4) / 1e4; };
      hits.emplace_back(pick.as_record().at("name").as_string(), r(pos[0]), r(pos[1]), r(pos[2]));
    }
  }
  return hits;
}

// Hits on bodies of no scene object above the ground: workpieces and stacked boxes.
inline std::vector<Hit> spawned(const std::vector<Hit>& hits) {
  std::vector<Hit> out;
  for (const Hit& h : hits) {
    if (std::get<0>(h).empty() && std::get<3>(h) > 0.0005) out.push_back(h);
  }
  return out;
}

// Starts the server on `scene_text` written to work_dir/cell.json, with a copy of the fixture
// data directory (primitives write their model files into it).
class ServerTest : public ::testing::Test {
 protected:
  ServerProcess& start(const std::string& scene_text, int width = 64, int height = 48) {
    scene_dir_.write_file("cell.json", scene_text);
    const std::string data = scene_dir_.copy_in(fixture_data(), "data").string();
    server_ = std::make_unique<ServerProcess>(
        VANTOREL_SERVER_BIN, ServerArgs{.width = width,
                                        .height = height,
                                        .scene_path = (scene_dir_.path() / "cell.json").string(),
                                        .data_dir = data,
                                        .tmp_dir = {}});
    return *server_;
  }
  std::string scene_file() const { return read_file(scene_dir_.path() / "cell.json"); }
  // Ends the client and answers the server's exit status.
  int finish(Client& client) {
    client.close();
    const auto status = server_->wait_exit(20s);
    return status ? *status : -1;
  }

  TempDir scene_dir_{"vantorel-e2e-scene"};
  std::unique_ptr<ServerProcess> server_;
};

}  // namespace vantorel::test
