// Inverse kinematics and the kinematic model it runs on.
#include <random>

#include "engine/body_builder.h"
#include "engine/bullet_convert.h"
#include "engine_test_support.h"

namespace vantorel::engine {
namespace {

using namespace testing;

// Holds a link's centre-of-mass frame in world coordinates. com_pose fills it, and the tests use
// it twice: as the target handed to the solver and as the measure of where an answer puts the arm.
// Answers are judged by pose because different joint positions can give the same pose.
struct Pose {
  Vec3 position;
  Quat orientation;
};

// The link_world fields describe the inertial frame at the centre of mass. The URDF link frame is
// in the separate world_link_frame fields, so swapping the two would shift targets by the inertial
// offset.
Pose com_pose(const Engine& engine, int body, int link) {
  LinkState s = engine.get_link_state(body, link);
  return {s.link_world_position, s.link_world_orientation};
}

// Takes one value per degree of freedom, not one per joint. Fixed joints have u_index -1 and use
// up no value, so on arm3, whose joint 0 is fixed, {0.4, -1.1} goes to joints 1 and 2. A vector
// that is too short throws from at(), while surplus values are ignored.
void set_joints(Engine& engine, int body, const std::vector<double>& q) {
  int k = 0;
  for (int j = 0; j < engine.get_num_joints(body); ++j) {
    if (engine.get_joint_info(body, j).u_index >= 0) engine.reset_joint_state(body, j, q.at(k++));
  }
}

// The inverse of set_joints, with the same joint order and the same skipping of fixed joints, so
// its result can be passed straight back or compared with a solver answer.
std::vector<double> joints(const Engine& engine, int body) {
  std::vector<double> q;
  for (int j = 0; j < engine.get_num_joints(body); ++j) {
    if (engine.get_joint_info(body, j).u_index >= 0) q.push_back(engine.get_joint_state(body, j).position);
  }
  return q;
}

// Works on a Body without an Engine, setting the same joint positions in the Bullet multibody and
// in the kinematic model, then comparing every link frame.
TEST(Kinematics, ModelMatchesTheSimulatedLinkFrames) {
  for (const char* file : {"arm3.urdf", "arm6.urdf", "branching.urdf"}) {
    SCOPED_TRACE(file);
    // The root is both shifted and turned, so a base transform that was dropped or applied in the
    // wrong order would show up.
    const Eigen::Isometry3d root = frame(Vec3(0.3, -0.2, 0.5), Vec3(0.1, -0.4, 0.7));
    std::unique_ptr<Body> body = build_urdf_body(read_urdf(fixture(file)), root, false);
    // The generator is seeded afresh for each file, so the joint values repeat from run to run and
    // do not depend on which files came before.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> value(-1.5, 1.5);
    Eigen::VectorXd q(body->kinematics.num_dofs);
    for (int k = 0; k < q.size(); ++k) {
      q[k] = value(rng);
      // q is indexed by degree of freedom but Bullet sets positions by link, so dof_links
      // translates between them. Fixed links have no entry in q.
      body->multibody->setJointPos(body->dof_links[k], q[k]);
    }
    // Setting a joint position does not move the cached world transforms read below. They have to
    // be refreshed after the last joint is set.
    update_link_frames(*body, nullptr);
    const Eigen::Isometry3d world_T_base = to_eigen(body->multibody->getBaseWorldTransform());
    const std::vector<Eigen::Isometry3d> frames = link_frames(body->kinematics, q);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const Eigen::Isometry3d sim = to_eigen(body->multibody->getLink(int(i)).m_cachedWorldTransform);
      // The model gives frames relative to the base, so the simulated base pose is put in front to
      // compare both in world coordinates.
      const Eigen::Isometry3d model = world_T_base * frames[i];
      EXPECT_LT((sim.translation() - model.translation()).norm(), 1e-12) << "link " << i;
      EXPECT_LT(Quat(sim.linear()).angularDistance(Quat(model.linear())), 1e-12) << "link " << i;
    }
  }
}

// Through the facade, on a free body whose base and last link have offset centres of mass: the
// model's pose for the present joint positions is the simulated one of every link.
TEST(Kinematics, LinkPoseForThePresentJointsIsTheLinkState) {
  Engine engine;
  const int body = engine.load_urdf(fixture("arm3.urdf"), Vec3(0.3, -0.2, 0.5),
                                    Quat(Eigen::AngleAxisd(0.7, Vec3(1, 2, 3).normalized())));
  set_joints(engine, body, {0.4, -1.1});
  // Read back from the body rather than reusing the literals, so the model gets exactly the
  // positions that the link states were computed from.
  const std::vector<double> q = joints(engine, body);
  for (int link = 0; link < engine.get_num_joints(body); ++link) {
    const Eigen::Isometry3d X_WC = engine.calculate_link_pose(body, link, q);
    const Pose sim = com_pose(engine, body, link);
    expect_near(X_WC.translation(), sim.position, 1e-9);
    EXPECT_LT(angle_between(Quat(X_WC.linear()), sim.orientation), 1e-9) << "link " << link;
  }
  // The inner catch checks the message and rethrows, so a single call has both its text and its
  // exception type checked. arm3 has three joints but only two degrees of freedom, hence "needs 2"
  // for the one value given.
  EXPECT_THROW(
      try { engine.calculate_link_pose(body, 2, {0.4}); } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "link pose needs 2 joint positions, one per degree of freedom, got 1");
        throw;
      },
      std::invalid_argument);
}

TEST(InverseKinematics, ReachesAPoseFromADistantStartAndLeavesTheBody) {
  Engine engine;
  int arm = engine.load_urdf(fixture("arm6.urdf"), Vec3(0.2, 0.1, 0), Quat(Eigen::AngleAxisd(0.3, Vec3::UnitZ())), true);
  const std::vector<std::vector<double>> goals{{0.4, -1.2, 1.5, -1.7, -1.5, 0.3}, {-1.0, -0.6, -1.2, 0.8, 1.2, -2.0},
                                               {2.0, -2.0, 0.6, -0.3, 0.7, 1.0}};
  const std::vector<double> start{0, -0.2, 0.2, 0, 0.3, 0};
  for (const auto& goal : goals) {
    // Posing the arm at the goal and reading its last link gives a target that is certainly
    // reachable. The arm then goes back to start, because without current_positions the solver
    // begins from the body's own joints.
    set_joints(engine, arm, goal);
    const Pose target = com_pose(engine, arm, 5);
    set_joints(engine, arm, start);

    IkRequest request;
    request.body_id = arm;
    request.end_link = 5;
    request.target_position = target.position;
    request.target_orientation = target.orientation;
    request.max_iterations = 200;
    std::vector<double> answer = engine.calculate_inverse_kinematics(request);
    // Fatal on a wrong size, since set_joints below would throw on a short answer.
    ASSERT_EQ(answer.size(), 6u);
    EXPECT_EQ(joints(engine, arm), start);  // the body has not moved

    // The joints may differ from the goal, as another arm configuration can reach the same pose.
    // Only the pose is compared, to 1 mm and 0.01 rad (about 0.6 degrees).
    set_joints(engine, arm, answer);
    const Pose reached = com_pose(engine, arm, 5);
    EXPECT_LT((reached.position - target.position).norm(), 1e-3);
    EXPECT_LT(angle_between(reached.orientation, target.orientation), 0.01);
  }
}

TEST(InverseKinematics, TargetsTheCentreOfMassWithinTheJointLimits) {
  Engine engine;
  int arm = engine.load_urdf(fixture("arm3.urdf"), Vec3::Zero(), Quat::Identity(), true);
  set_joints(engine, arm, {1.2, -1.4});
  // The forearm's centre of mass lies at (0.1, 0, 0.02) in its link frame. A solver that brought
  // the link frame to this point instead would leave the centre of mass about 0.102 m away, far
  // outside the 1e-3 tolerance below.
  const Vec3 target = engine.get_link_state(arm, 2).link_world_position;
  set_joints(engine, arm, {-1.0, 1.0});
  IkRequest request;
  request.body_id = arm;
  request.end_link = 2;
  request.target_position = target;
  request.max_iterations = 200;
  set_joints(engine, arm, engine.calculate_inverse_kinematics(request));
  EXPECT_LT((engine.get_link_state(arm, 2).link_world_position - target).norm(), 1e-3);

  // A target out of reach below the base: every answer stays within [-3, 3] and [-2, 2].
  request.target_position = Vec3(0, 0, -1);
  // No position error is checked, since the target cannot be met. This solve starts from the
  // previous answer, where the arm was left.
  std::vector<double> q = engine.calculate_inverse_kinematics(request);
  EXPECT_LE(std::abs(q[0]), 3.0);
  EXPECT_LE(std::abs(q[1]), 2.0);
}

TEST(InverseKinematics, RestPosesChooseAmongEqualSolutions) {
  Engine engine;
  int arm = engine.load_urdf(fixture("arm6.urdf"), Vec3::Zero(), Quat::Identity(), true);
  const std::vector<double> rest{0.3, -1.0, 1.2, -1.5, -1.4, 0.8};
  // The target comes from a configuration close to rest, so a solution near the rest poses is
  // known to exist. The solves themselves start from the different joints set next.
  set_joints(engine, arm, {0.2, -1.1, 1.3, -1.6, -1.5, 0.2});
  const Vec3 target = engine.get_link_state(arm, 5).link_world_position;
  set_joints(engine, arm, {0, -0.5, 0.5, 0, 0, 0});

  IkRequest request;
  request.body_id = arm;
  request.end_link = 5;
  request.target_position = target;  // position only: three degrees of freedom are free
  request.max_iterations = 200;
  const std::vector<double> plain = engine.calculate_inverse_kinematics(request);
  request.rest_poses = rest;
  // Same target and same starting joints as the plain solve, so the rest poses are the only
  // difference between the two answers.
  const std::vector<double> preferred = engine.calculate_inverse_kinematics(request);

  auto distance_to_rest = [&](const std::vector<double>& q) {
    double sum = 0;
    for (std::size_t i = 0; i < q.size(); ++i) sum += (q[i] - rest[i]) * (q[i] - rest[i]);
    return std::sqrt(sum);
  };
  EXPECT_LT(distance_to_rest(preferred), 0.5 * distance_to_rest(plain));
  // Leaning towards the rest poses must not cost accuracy: both answers still have to meet the
  // target.
  for (const auto& q : {plain, preferred}) {
    set_joints(engine, arm, q);
    EXPECT_LT((engine.get_link_state(arm, 5).link_world_position - target).norm(), 1e-3);
  }
}

TEST(InverseKinematics, EverySolveOfAStraightLineRouteReachesItsPoint) {
  Engine engine;
  int arm = engine.load_urdf(fixture("arm6.urdf"), Vec3::Zero(), Quat::Identity(), true);
  const std::vector<double> rest{0, -1.0, 1.2, -1.5, -1.5, 0};
  // The end pose is read first and the start pose last, which leaves the arm at the start of the
  // route for all the solves.
  set_joints(engine, arm, {0.9, -1.0, 1.2, -1.6, -1.5, 0.8});
  const Pose end = com_pose(engine, arm, 5);
  set_joints(engine, arm, {0.4, -1.2, 1.5, -1.7, -1.5, 0.3});
  const Pose start = com_pose(engine, arm, 5);
  for (int n = 0; n < 180; n += 7) {  // the arm stays put: every solve starts from the same state
    // n runs 0, 7, ... 175, giving 26 points with t from 0 to about 0.972. The position is blended
    // linearly and the orientation by slerp.
    const double t = n / 180.0;
    IkRequest request;
    request.body_id = arm;
    request.end_link = 5;
    request.target_position = start.position + t * (end.position - start.position);
    request.target_orientation = start.orientation.slerp(t, end.orientation);
    request.rest_poses = rest;
    request.max_iterations = 200;
    const std::vector<double> q = engine.calculate_inverse_kinematics(request);
    // The answer is tried on a copy in a separate engine, because posing the arm itself would
    // change the start of the next solve.
    Engine probe;
    int copy = probe.load_urdf(fixture("arm6.urdf"), Vec3::Zero(), Quat::Identity(), true);
    set_joints(probe, copy, q);
    const Pose reached = com_pose(probe, copy, 5);
    EXPECT_LT((reached.position - request.target_position).norm(), 1e-3) << "point " << n;
    EXPECT_LT(angle_between(reached.orientation, *request.target_orientation), 0.01) << "point " << n;
  }
}

TEST(InverseKinematics, StartsFromGivenPositionsInsteadOfTheBodys) {
  Engine engine;
  int arm = engine.load_urdf(fixture("arm6.urdf"), Vec3::Zero(), Quat::Identity(), true);
  const std::vector<double> goal{0.4, -1.2, 1.5, -1.7, -1.5, 0.3};
  set_joints(engine, arm, goal);
  const Pose target = com_pose(engine, arm, 5);
  // Moves the body far from the goal, so an answer equal to the goal shows that the solver began
  // at current_positions and not at the body's joints.
  set_joints(engine, arm, {-1.0, -0.6, -1.2, 0.8, 1.2, -2.0});

  IkRequest request;
  request.body_id = arm;
  request.end_link = 5;
  request.target_position = target.position;
  request.target_orientation = target.orientation;
  request.max_iterations = 200;
  request.current_positions = goal;  // already there: the answer stays at the start
  const std::vector<double> q = engine.calculate_inverse_kinematics(request);
  for (std::size_t i = 0; i < q.size(); ++i) EXPECT_NEAR(q[i], goal[i], 1e-9) << "joint " << i;

  // Two values for an arm with six degrees of freedom: a wrong count is rejected instead of being
  // filled up from the body.
  request.current_positions = {0, 0};
  EXPECT_THROW(engine.calculate_inverse_kinematics(request), std::invalid_argument);
}

TEST(InverseKinematics, ASolveThatStartsCloseToItsTargetConvergesDespiteDistantRestPoses) {
  Engine engine;
  int arm = engine.load_urdf(fixture("arm6.urdf"), Vec3::Zero(), Quat::Identity(), true);
  const std::vector<double> near{0.5, -1.9, 1.5, -1.0, -1.57, 0.3};
  for (double delta : {1e-3, 1e-2, 5e-2}) {
    std::vector<double> goal = near;
    // Every joint is offset by the same delta, so for 5e-2 the first joint's goal is 0.55 against
    // a start of 0.5.
    for (double& q : goal) q += delta;
    set_joints(engine, arm, goal);
    const Pose target = com_pose(engine, arm, 5);
    // Parks the body at zero, which is also the rest pose. Only current_positions tells the solver
    // that it starts close to the target.
    set_joints(engine, arm, {0, 0, 0, 0, 0, 0});

    IkRequest request;
    request.body_id = arm;
    request.end_link = 5;
    request.target_position = target.position;
    request.target_orientation = target.orientation;
    request.rest_poses = {0, 0, 0, 0, 0, 0};  // far from the answer: no say in a full pose target
    request.current_positions = near;
    request.max_iterations = 200;
    set_joints(engine, arm, engine.calculate_inverse_kinematics(request));
    const Pose reached = com_pose(engine, arm, 5);
    // Fifty times tighter than the 1e-3 used in the other tests. An answer pulled even slightly
    // towards the zero rest poses would fail here.
    EXPECT_LT((reached.position - target.position).norm(), 2e-5) << "step " << delta;
    EXPECT_LT(angle_between(reached.orientation, target.orientation), 2e-4) << "step " << delta;
  }
}

}  // namespace
}  // namespace vantorel::engine
