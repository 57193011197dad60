/*
 * Checks how a workpiece's end pose is judged against the goal box and how those judgements
 * combine with the run's outcome into success.
 */
#include "session/cell_score.h"

#include <gtest/gtest.h>

namespace vantorel::session {
namespace {

TEST(CellScore, ARunSucceedsWhenItFinishedWithEveryWorkpieceInTheGoal) {
  // The goal is a centre and full side lengths, so x runs from -0.01 to 0.21: 0.15 is inside, 0.3
  // is not.
  const Goal goal{{0.1, -0.24, 0.8}, {0.22, 0.16, 0.1}};
  const WorkpieceEnd in = workpiece_end("placer[0]", Value::list({0.15, -0.2, 0.78, 0.0, 0.0, 1.0}), goal);
  const WorkpieceEnd out = workpiece_end("placer[1]", Value::list({0.3, -0.2, 0.78}), goal);
  const WorkpieceEnd gone = workpiece_end("placer[2]", Value(), goal);
  EXPECT_TRUE(in.in_goal);
  EXPECT_FALSE(out.in_goal);
  EXPECT_FALSE(gone.in_goal);
  // A finished run without workpieces must fail, which a bare all-of test would let pass.
  const struct {
    std::string outcome;
    std::vector<WorkpieceEnd> workpieces;
    bool success;
  } cases[] = {
      {"finished", {in}, true},         {"finished", {in, out}, false}, {"finished", {gone}, false},
      {"finished", {}, false},          {"stopped", {in}, false},       {"time limit", {in}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(run_succeeded(c.outcome, c.workpieces), c.success) << c.outcome;
}

}  // namespace
}  // namespace vantorel::session
