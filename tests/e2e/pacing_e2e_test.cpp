// Simulated time against the real server: a client that pulls single frames sees a dropped
// workpiece fall and come to rest.
#include <cmath>

#include "e2e_fixture.h"

namespace vantorel::test {
namespace {

// Pixels of the brick's red, on a lit or a shaded face.
std::size_t red_pixels(const std::string& frame) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 4 <= frame.size(); i += 4) {
    const auto c = [&](std::size_t k) { return static_cast<unsigned char>(frame[i + k]); };
    if (c(0) > 50 && c(0) > 3 * c(1) && c(0) > 3 * c(2)) ++n;
  }
  return n;
}

// The viewport ray through the middle of the red pixels of `frame` (width x height): the name
// of the object hit ("" for a workpiece) and the height of the hit.
std::pair<std::string, double> hit_at_red(Client& client, const std::string& frame, int width, int height) {
  double x = 0, y = 0, n = 0;
  for (int k = 0; k < width * height; ++k) {
    if (red_pixels(frame.substr(std::size_t(k) * 4, 4)) == 1) x += k % width + 0.5, y += k / width + 0.5, ++n;
  }
  const Value pick = client.json("editor.ray(" + std::to_string(x / n / width) + ", " + std::to_string(y / n / height) + ")");
  return {pick.as_record().at("name").as_string(), pick.as_record().at("pos").as_list()[2].as_number()};
}

TEST_F(ServerTest, ADroppedBrickFallsAndRestsWhileTheClientPullsSingleFrames) {
  const std::string lego = std::string(VANTOREL_DATA) + "/workpieces/lego/lego.urdf";
  ServerProcess& server = start(R"({"active_objects": [{"kind": "Placer", "name": "p", "base": "models/camera.urdf", )"
                                R"("pos": [0.3, 0, 0.1], "rot": [0, 0, 0], "workpiece": ")" + lego +
                                    R"(", "center": [0, 0, 0.4], "amount": 1, "interval": 0.05}]})",
                                320, 240);
  Client client(server);
  client.command("scene.rotate_top()");
  client.command("scene.zoom(0.3)");
  client.command("scene.active_objs_by_name['p'].generate()");
  // Only frames are asked for from here on; each pass that renders one advances the world by the
  // time it took.
  std::string frame = client.frame("scene.rtt()");
  int frames = 1;
  for (; frames < 5000 && red_pixels(frame) == 0; ++frames) frame = client.frame("scene.rtt()");
  ASSERT_GT(red_pixels(frame), 0u) << "the brick appeared";
  // Several frames may render within one physics step: rest is a long run of equal frames.
  int changes = 0, same = 0;
  for (; frames < 50000 && same < 300; ++frames) {
    const std::string next = client.frame("scene.rtt()");
    same = next == frame ? same + 1 : 0;
    changes += next != frame;
    frame = next;
  }
  ASSERT_EQ(same, 300) << "the brick came to rest";
  EXPECT_GT(changes, 5) << "it was seen on its way down";
  ASSERT_GT(red_pixels(frame), 0u) << "it rests in view";
  const auto [name, z] = hit_at_red(client, frame, 320, 240);
  EXPECT_EQ(name, "") << "a workpiece";
  EXPECT_LT(z, 0.02) << "it lies on the ground";
  EXPECT_EQ(finish(client), 0);
}

}  // namespace
}  // namespace vantorel::test
