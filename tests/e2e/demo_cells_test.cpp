// The shipped cells run their workflows through the real server, seeded and as fast as the machine
// allows: one whole trip of the example cell's robot (recognise, plan, grip, carry, release,
// home), and the suction cell's whole job, checked by where its boxes end.
#include "e2e_fixture.h"

namespace vantorel::test {
namespace {

TEST(ExampleCellWorkflow, MakesAWholeTripAndStopsWhenAsked) {
  ShippedCell cell("example_cell.json");
  ServerProcess& server = cell.server;
  Client client(server);
  start_workflow_fast(client, 1);
  ASSERT_TRUE(server.wait_stdout_contains("sig home", 300s)) << server.stdout_text();
  const std::vector<std::string> lines = server.stdout_lines();
  std::vector<std::string> signals;
  for (const std::string& line : lines)
    if (line.starts_with("sig ")) signals.push_back(line.substr(4));
  EXPECT_THAT(signals, ::testing::ElementsAre("generate", "pose_recognize", "pick_plan", "pick_move", "move_relatively",
                                              "move_relatively", "move", "move_relatively", "place", "home"));
  EXPECT_THAT(server.stdout_text(), Not(HasSubstr("Workflow stopped!")));
  const double after = client.json("scene.get_sim_time()").as_record().at("seconds").as_number();
  EXPECT_GT(after, 10.0) << "the trip takes simulated time: drops, recognition, five moves";
  client.command("workflow.stop()");
  client.close();
  EXPECT_EQ(server.wait_exit(20s), 0);
}

TEST(SuctionCellWorkflow, CarriesEveryBoxIntoTheBin) {
  ShippedCell cell("suction_cell.json");
  ServerProcess& server = cell.server;
  Client client(server);
  start_workflow_fast(client, 1);
  ASSERT_TRUE(server.wait_stdout_contains("Workflow finished.", 300s)) << server.stdout_text();
  const std::string log = server.stdout_text();
  EXPECT_THAT(log, HasSubstr("err failed\nsig home")) << "the camera found nothing left on the pallet";

  // Seen from straight above (the camera 1.7 m over the floor, the view 2.8 x 2 m around the
  // origin), every box is inside the bin.
  client.command("scene.rotate_top()");
  client.command("scene.zoom(0.5)");
  const std::vector<Hit> boxes = spawned(ray_grid(client, 60));
  EXPECT_GE(boxes.size(), 10u) << "boxes seen by the rays";
  for (const auto& [name, x, y, z] : boxes) {
    EXPECT_LT(std::abs(x - 0.1), 0.15) << "a box at " << x << ", " << y << ", " << z;
    EXPECT_LT(std::abs(y + 0.3), 0.13) << "a box at " << x << ", " << y << ", " << z;
  }
  client.close();
  EXPECT_EQ(server.wait_exit(20s), 0);
}

}  // namespace
}  // namespace vantorel::test
