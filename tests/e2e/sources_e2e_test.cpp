/*
 * Runs Placer and Stacker objects in a live server and checks the workpieces they spawn, by the
 * colour of rendered frames, by ray hits and by reported poses. Rendering also moves simulated
 * time on, so tests that wait for bricks keep asking for frames, while the Stacker tests pause the
 * world to compare positions. generate() or signal_generate() begins the spawning, and
 * scene.restore() removes both the spawned bodies and the spawns still waiting.
 */
#include <chrono>
#include <tuple>

#include "e2e_fixture.h"

namespace vantorel::test {
namespace {

const std::string lego = std::string(VANTOREL_DATA) + "/workpieces/lego/lego.urdf";

// `pos` is JSON text, not numbers, and `own` holds the fields of the kind itself; it must be empty
// or start with a comma.
std::string source(const std::string& kind, const std::string& name, const std::string& pos, const std::string& own = "") {
  return R"({"kind": ")" + kind + R"(", "name": ")" + name + R"(", "base": "models/block.urdf", "pos": )" + pos +
         R"(, "rot": [0, 0, 0])" + own + "}";
}

// Pixels of the workpieces' brick red.
std::size_t red_pixels(const std::string& frame) {
  std::size_t n = 0;
  // A pixel takes four bytes, of which the last is not looked at. The cast matters: where char is
  // signed, a red of 200 would read as -56 and never pass the test for 120. The bound i + 4 keeps
  // an incomplete last pixel from being read.
  for (std::size_t i = 0; i + 4 <= frame.size(); i += 4) {
    const auto c = [&](std::size_t k) { return static_cast<unsigned char>(frame[i + k]); };
    if (c(0) > 120 && c(1) < 60 && c(2) < 60) ++n;
  }
  return n;
}

class SourcesTest : public ServerTest {
 protected:
  // Frames rendered until `done` holds for the frame (each render advances the world by the
  // time it took); answers whether it did within the time limit.
  template <typename Done>
  static bool render_until(Client& client, Done done, std::chrono::seconds limit = 60s) {
    // The limit is real time, not simulated time, and is checked between frames, so a slow frame
    // can overrun it. `done` is called exactly once per frame, which lets callers count frames
    // inside it.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done(client.frame("scene.rtt()"))) return true;
    }
    return false;
  }
};

TEST_F(SourcesTest, DefaultRecordsInTheirOrderAndSavedAsTheirKinds) {
  ServerProcess& server = start(R"({"active_objects": [)" + source("Placer", "p", "[1, 1, 0.1]") + ", " +
                                source("Stacker", "s", "[-1, 1, 0.1]") + "]}");
  Client client(server);
  const std::string placer =
      R"({"kind": "Placer", "name": "p", "base": "models/block.urdf", "pos": [1, 1, 0.1], "rot": [0, 0, 0], )"
      R"("scale": [1, 1, 1], "user_data": "", "workpiece": "workpieces/lego/lego.urdf", "center": [0, 0, 0], )"
      R"("interval": 1, "amount": 10, "workpiece_texture": ""})";
  // The key order differs between the kinds: workpiece_texture closes the Placer's record but
  // comes before the Stacker's own fields.
  const std::string stacker =
      R"({"kind": "Stacker", "name": "s", "base": "models/block.urdf", "pos": [-1, 1, 0.1], "rot": [0, 0, 0], )"
      R"("scale": [1, 1, 1], "user_data": "", "workpiece_texture": "", "area": [0.3, 0.3, 0.3], )"
      R"("box_size": [0.1, 0.1, 0.05], "random_factor": [0.2, 0.2, 0.0]})";
  EXPECT_EQ(to_json(client.json("scene.active_objs_by_name['p'].properties()"), JsonStyle::Reply), placer);
  EXPECT_EQ(to_json(client.json("scene.active_objs_by_name['s'].properties()"), JsonStyle::Reply), stacker);
  // Only `amount` is given, and the rest takes the defaults. Without a name in the call, the
  // object is called after its kind in lower case, `placer`.
  const Value added = client.json(R"(editor.add('Placer', 'models/block.urdf', [2, 2, 0.1], [0, 0, 0], [1, 1, 1], {'amount': 3}))");
  EXPECT_EQ(added.as_record().at("kind"), Value("Placer"));
  EXPECT_EQ(added.as_record().at("amount"), Value(3));
  EXPECT_EQ(added.as_record().at("name"), Value("placer"));
  client.command("scene.save()");
  client.json("scene.get_profile()");
  const Value saved = parse_json(scene_file());
  const auto& objects = saved.as_record().at("active_objects").as_list();
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(to_json(objects[0], JsonStyle::Reply), placer);
  EXPECT_EQ(to_json(objects[1], JsonStyle::Reply), stacker);
  EXPECT_EQ(finish(client), 0);
}

// Bricks on a Box primitive's floor rock for a long time before they sleep, so the test waits a
// few simulated seconds for them to land rather than for them to rest.
TEST_F(SourcesTest, WorkpiecesLandInAnOpenBox) {
  ServerProcess& server = start(R"({"active_objects": [)" +
                                    source("Placer", "p", "[1, 1, 0.1]",
                                           R"(, "workpiece": ")" + lego +
                                               R"(", "center": [0, 0, 0.15], "amount": 3, "interval": 0.3)") +
                                    "]}",
                                640, 480);
  Client client(server);
  // The box must stand before generate() is called, as the bricks are released at z 0.15, above
  // its 0.1 high walls.
  client.json("editor.add_box([0, 0, 0], [0, 0, 0], [0.4, 0.4, 0.1], 0.02)");
  client.command("scene.rotate_top()");
  client.command("scene.zoom(0.3)");
  const auto sim_seconds = [&] { return client.json("scene.get_sim_time()").as_record().at("seconds").as_number(); };
  const double start = sim_seconds();
  client.command("scene.active_objs_by_name['p'].generate()");
  std::string last;
  const bool landed = render_until(client, [&](const std::string& frame) {
    last = frame;
    // Even if the first drop waits a full interval, the third is released 0.9 s after the start,
    // which leaves about 3 s for falling and settling. `last` keeps the final frame for the colour
    // check.
    return sim_seconds() > start + 4;  // three drops 0.3 s apart, each a fall of 15 cm
  }, 120s);
  ASSERT_TRUE(landed);
  EXPECT_GT(red_pixels(last), 0) << "the bricks are in view";
  const std::vector<Hit> pieces = spawned(ray_grid(client, 40, 0.4));
  ASSERT_FALSE(pieces.empty());
  for (const auto& [name, x, y, z] : pieces) {
    // The box is 0.4 wide and centred on the origin, so a piece inside it lies within 0.2 on
    // either axis.
    EXPECT_LT(std::abs(x), 0.2);
    EXPECT_LT(std::abs(y), 0.2);
    EXPECT_LT(z, 0.1) << "below the rim";
    EXPECT_GT(z, 0.002) << "above the floor";
  }
  EXPECT_EQ(finish(client), 0);
}

TEST_F(SourcesTest, SetIntervalTakesEffectOnThePendingSpawnsAndRestoreRemovesThem) {
  ServerProcess& server = start(R"({"active_objects": [)" +
                                    source("Placer", "p", "[1, 1, 0.1]",
                                           R"(, "workpiece": ")" + lego +
                                               R"(", "center": [0, 0, 0.05], "amount": 5, "interval": 1000)") +
                                    "]}",
                                640, 480);
  Client client(server);
  client.command("scene.rotate_top()");
  client.command("scene.zoom(0.3)");
  client.command("scene.active_objs_by_name['p'].signal_generate()");
  int frames = 0;
  // The colour is looked at from the 101st frame on, and the expected outcome is running into the
  // 5 s limit. The extra frame below checks the picture whatever number of frames was reached.
  EXPECT_FALSE(render_until(client, [&](const std::string& frame) { return ++frames > 100 && red_pixels(frame) > 0; }, 5s));
  EXPECT_EQ(red_pixels(client.frame("scene.rtt()")), 0u) << "nothing spawns within an interval of 1000 s";
  // The waiting spawns were scheduled with 1000 s, so bricks can appear within the time limit only
  // if the new interval applies to them too.
  client.command("scene.active_objs_by_name['p'].set_interval(0.02)");
  ASSERT_TRUE(render_until(client, [](const std::string& frame) { return red_pixels(frame) > 0; }));
  client.command("scene.restore()");
  EXPECT_EQ(red_pixels(client.frame("scene.rtt()")), 0u);
  // The count starts anew for this wait. At 0.02 s per brick, any spawn that outlived the restore
  // would soon show up in the frames.
  frames = 0;
  EXPECT_FALSE(render_until(client, [&](const std::string& frame) { return ++frames > 50 && red_pixels(frame) > 0; }, 5s))
      << "the pending spawn steps are gone";
  EXPECT_EQ(finish(client), 0);
}

TEST_F(SourcesTest, StackerBuildsTheSameBoxesAroundItsConstructionPosition) {
  ServerProcess& server = start(R"({"active_objects": [)" + source("Stacker", "s", "[0, 0, 0]") + "]}", 160, 120);
  Client client(server);
  client.command("scene.play(False)");  // the boxes stand still between the picks
  client.command("scene.rotate_top()");
  client.command("scene.zoom(0.3)");
  // The stacker is moved away before its first generate(). The boxes are still expected around the
  // origin, where it was built, not around [2, 2].
  client.command("scene.active_objs_by_name['s'].set_pos([2, 2, 0.1])");
  EXPECT_TRUE(spawned(ray_grid(client)).empty());
  client.command("scene.active_objs_by_name['s'].generate()");
  const std::vector<Hit> once = ray_grid(client);
  const std::vector<Hit> boxes = spawned(once);
  ASSERT_GT(boxes.size(), 10u);
  // The default area of 0.3 in each direction gives 0.15 to either side of the centre and a height
  // of 0.3. Rays meet the surface, which may lie this margin further out.
  constexpr double margin = 0.002;  // the engine's collision margin around box shapes
  for (const auto& [name, x, y, z] : boxes) {
    EXPECT_LE(std::abs(x), 0.15 + margin);
    EXPECT_LE(std::abs(y), 0.15 + margin);
    EXPECT_LE(z, 0.3 + margin);
  }
  client.command("scene.active_objs_by_name['s'].generate()");
  // The hits are compared exactly, names included, so the second run must replace the boxes and
  // repeat the same random variation. The check after the restore asks the same of a cleared
  // scene.
  EXPECT_EQ(ray_grid(client), once) << "a second generate builds the same boxes in the same places";
  client.command("scene.restore()");
  EXPECT_TRUE(spawned(ray_grid(client)).empty());
  client.command("scene.active_objs_by_name['s'].generate()");
  EXPECT_EQ(ray_grid(client), once);
  EXPECT_EQ(finish(client), 0);
}

// The sources answer where their workpieces are, in spawn order; every object answers where its
// body is, which for a fixed body is where it was put.
TEST_F(SourcesTest, WorkpiecePosesFollowTheSpawnedBodies) {
  ServerProcess& server = start(R"({"active_objects": [)" + source("Stacker", "s", "[0, 0, 0]") + ", " +
                                    block("b", R"(, "rot": [0, 0, 0.5])") + "]}");
  Client client(server);
  client.command("scene.play(False)");
  const Value none = client.json("scene.active_objs_by_name['s'].get_workpiece_poses()");
  EXPECT_TRUE(none.as_list().empty());
  client.command("scene.active_objs_by_name['s'].generate()");
  const Value poses = client.json("scene.active_objs_by_name['s'].get_workpiece_poses()");
  ASSERT_GT(poses.as_list().size(), 10u);
  for (const Value& pose : poses.as_list()) {
    const auto& p = pose.as_list();
    ASSERT_EQ(p.size(), 6u);
    // A pose is three position values followed by three rotation values. It gives the body's
    // place, not a point on its surface, so the bounds need no collision margin here.
    EXPECT_LE(std::abs(p[0].as_number()), 0.15);
    EXPECT_LE(std::abs(p[1].as_number()), 0.15);
    EXPECT_LE(p[2].as_number(), 0.3);
  }
  const Value body = client.json("scene.active_objs_by_name['b'].get_body_pose()");
  ASSERT_EQ(body.as_list().size(), 6u);
  EXPECT_NEAR(body.as_list()[2].as_number(), 0.1, 1e-9);
  EXPECT_NEAR(body.as_list()[5].as_number(), 0.5, 1e-9);
  client.command("scene.restore()");
  EXPECT_TRUE(client.json("scene.active_objs_by_name['s'].get_workpiece_poses()").as_list().empty());
  EXPECT_EQ(finish(client), 0);
}

}  // namespace
}  // namespace vantorel::test
