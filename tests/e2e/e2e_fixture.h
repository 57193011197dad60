#pragma once
// A server on a copy of the small fixture data directory, with a scene file of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
