/*
 * Loads the shipped example cell in a real server, pulls one 160 x 120 frame and counts its
 * distinct colours, as a background alone would show few of them.
 */
#include <set>

#include "e2e_fixture.h"

namespace vantorel::test {
namespace {

// The shipped cell loads and its frame shows more than the background.
TEST(ExampleCell, LoadsAndRendersAFrameWithContent) {
  ShippedCell cell("example_cell.json", 160, 120);
  ServerProcess& server = cell.server;
  Client client(server);
  EXPECT_FALSE(client.json("scene.get_active_obj_properties()").as_record().empty());
  const std::string frame = client.frame("scene.rtt()");
  std::set<std::uint32_t> colours;
  // A pixel takes four bytes; the first three are packed into one number and the fourth is left
  // out of the count.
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
