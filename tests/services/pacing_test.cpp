// The command loop, the scene tick and the workflow together on one thread, served over a socket
// pair: wall time becomes simulated time, the loop keeps ticking while something moves or waits,
// and it waits for input once everything rests.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "channel/command_loop.h"
#include "engine/engine.h"
#include "geometry/rotations.h"
#include "geometry/value_convert.h"
#include "support/scene_fixture.h"
#include "services/scene_service.h"
#include "services/workflow.h"
#include "value/json.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;

// A block whose body is free, so that it falls; its record reports its measured height and
// how many signals it has finished.
class FreeBlock : public ActiveObject {
 public:
  FreeBlock(Scene& s, const std::string& object_name, Value p)
      : ActiveObject(s, testing::block_record(object_name, std::move(p))) {
    init();
  }
  const char* kind() const override { return "Placer"; }
  void set_base(const std::string& new_base) override {
    store_base(new_base);
    set_id(scene.engine().load_urdf(scene.data_path(base()), vec3_of(get_pos(), "pos"), geometry::Quat::Identity(), false));
  }
  Value properties() const override {
    Value out = ActiveObject::properties();
    out.as_record().set("z", scene.engine().get_base_position_and_orientation(id()).position.z());
    out.as_record().set("finished", finished);
    return out;
  }
  const ops::OperationTable& operations() const override {
    static const ops::OperationTable table = ops::OperationTable::extending(
        base_operations(), {ops::any_arguments_operation<FreeBlock>("signal_generate", [](FreeBlock& s, const ops::Arguments&) {
          // Half a second of simulated time: one queued step per physics step.
          for (int i = 0; i < 90; ++i) s.actions.push_back({"wait", [&s, i] { s.finished += (i == 89); }});
          return Value();
        })});
    return table;
  }
  int finished = 0;
};

class PacingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scene.set_record(Value(Record{{"workflow", parse_json(R"({"run": "n1", "declare": {"n1": {"name": "drop", "fun": "generate"}}})")}}), "");
    scene.registry().add(std::make_shared<FreeBlock>(scene, "drop", Value::list({0, 0, 0.6})));
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    connection = std::make_unique<channel::Connection>(fds[0], interrupted);
    client = fds[1];
    evaluator.add_root("scene", service);
    evaluator.add_root("workflow", workflow);
    loop_thread = std::thread([this] {
      channel::CommandLoop loop(*connection, evaluator,
                                {[this](double dt) {
                                   scene.update_for_tick(dt);
                                   ++ticks;
                                 },
                                 [this] { return scene.wall_until_next_tick(); }},
                                interrupted, traces);
      loop.run();
    });
  }
  void TearDown() override {
    if (client >= 0) ::close(client);
    if (loop_thread.joinable()) loop_thread.join();
  }
  void send(const std::string& line) { ASSERT_EQ(::write(client, line.data(), line.size()), ssize_t(line.size())); }
  std::string read_exactly(std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::read(client, out.data() + got, n - got);
      if (r <= 0) break;
      got += std::size_t(r);
    }
    out.resize(got);
    return out;
  }
  Value drop_record() {
    send("scene.get_active_obj_properties()\n");
    std::string line;
    char c = 0;
    while (::read(client, &c, 1) == 1 && c != '\n') line += c;
    return parse_json(line).as_record().at("drop");
  }
  // Polls the tick count until it stays put for `span`: the loop waits for input.
  bool loop_goes_quiet(std::chrono::milliseconds span) {
    for (int i = 0; i < 100; ++i) {
      const int before = ticks;
      std::this_thread::sleep_for(span);
      if (ticks == before) return true;
    }
    return false;
  }

  MemoryLogSink log;
  Scene scene{32, 24, testing::scene_data_dir(), ".", &log};
  SceneService service{scene};
  Workflow workflow{scene};
  channel::Evaluator evaluator;
  std::unique_ptr<channel::Connection> connection;
  int client = -1;
  std::thread loop_thread;
  volatile std::sig_atomic_t interrupted = 0;
  std::ostringstream traces;
  std::atomic<int> ticks{0};
};

TEST_F(PacingTest, ADroppedBlockLandsWhileTheClientPullsSingleFrames) {
  // Frames until the block has come down to the ground.
  double z = 1;
  for (int frames = 0; frames < 20000 && z > 0.102; ++frames) {
    send("scene.rtt()\n");
    ASSERT_EQ(read_exactly(32 * 24 * 4).size(), 32u * 24 * 4);
    z = drop_record().as_record().at("z").as_number();
  }
  EXPECT_LT(z, 0.102) << "it fell 0.5 m";
  EXPECT_TRUE(loop_goes_quiet(200ms)) << "once the block sleeps, an idle loop passes no more";
  EXPECT_NEAR(drop_record().as_record().at("z").as_number(), 0.1, 1.5e-3) << "it rests on the ground";
  ::close(std::exchange(client, -1));
  loop_thread.join();
  EXPECT_EQ(traces.str(), "");
}

TEST_F(PacingTest, AStartedWorkflowAdvancesWithoutFramesAndTheLoopThenWaits) {
  send("scene.play()\n");  // the world's clock starts with the first input
  ASSERT_TRUE(loop_goes_quiet(200ms)) << "the block lands and sleeps with no further client input";
  EXPECT_NEAR(drop_record().as_record().at("z").as_number(), 0.1, 1.5e-3);
  send("workflow.start()\n");
  int finished = 0;
  for (int polls = 0; polls < 1000 && finished == 0; ++polls) {
    std::this_thread::sleep_for(10ms);
    finished = int(drop_record().as_record().at("finished").as_int());
  }
  EXPECT_EQ(finished, 1) << "90 physics steps ran while the client only asked for records";
  EXPECT_TRUE(loop_goes_quiet(200ms));
  ::close(std::exchange(client, -1));
  loop_thread.join();
  EXPECT_NE(log.text().find("Workflow finished."), std::string::npos) << log.text();
}

}  // namespace
}  // namespace vantorel
