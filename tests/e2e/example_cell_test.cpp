#include <set>

#include "e2e_fixture.h"

namespace vantorel::test {
namespace {

// The shipped cell loads and its frame shows more than the background.
TEST(ExampleCell, LoadsAndRendersAFrameWithContent) {
  TempDir work("vantorel-e2e-cell");
  const std::string data = work.copy_in(VANTOREL_DATA, "data").string();
  const std::string scene = work.copy_in(std::string(VANTOREL_FIXTURES) + "/../../scenes/example_cell.json", "cell.json").string();
  ServerProcess server(VANTOREL_SERVER_BIN, ServerArgs{.width = 160, .height = 120, .scene_path = scene, .data_dir = data, .tmp_dir = {}});
  Client client(server);
  EXPECT_FALSE(client.json("scene.get_active_obj_properties()").as_record().empty());
  const std::string frame = client.frame("scene.rtt()");
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i + 4 <= frame.size(); i += 4) {
    colours.insert(static_cast<std::uint32_t>(static_cast<unsigned char>(frame[i])) << 16 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(frame[i + 1])) << 8 |
                   static_cast<unsigned char>(frame[i + 2]));
  }
  EXPECT_GT(colours.size(), 20u);
  client.close();
  EXPECT_EQ(server.wait_exit(20s), 0);
}

}  // namespace
}  // namespace vantorel::test
