/*
 * Tests how a sweep is planned and how its Slurm batch script is written. The plan tests write a
 * sweep file with three variants into a scratch directory, build a Plan from it and look at its
 * size limit, its output folder and its command for repeating one run. The script test needs no
 * files: it passes folder names and commands to batch_script and checks the quoting or the
 * refusal.
 */
#include "sweep/plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "sweep/slurm_sweep.h"

namespace vantorel::sweep {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class PlanTest : public ::testing::Test {
 protected:
  Options options(const std::string& seeds, const std::string& out) {
    Options o;
    // The three variants matter to the size test, because each seed counts once per variant.
    o.sweep_file = dir_.write_file("cell.sweep.json", R"({"scene": ")" + std::string(VANTOREL_FIXTURES) +
                                                          R"(/../../scenes/example_cell.json", "data": ")" + VANTOREL_DATA +
                                                          R"(", "limit": 30, "workpieces": {"sources": ["placer"]},
      "goal": {"center": [0, 0, 0], "size": [1, 1, 1]},
      "variants": [{"name": "a"}, {"name": "b"}, {"name": "c"}]})");
    o.seeds = seeds;
    o.out = out;
    return o;
  }
  test::TempDir dir_{"vantorel-plan"};
};

TEST_F(PlanTest, ASweepOfTooManyRunsIsRefusedBeforeItsPairsAreListed) {
  const struct {
    std::string seeds, message;
  } cases[] = {
      {"1-1000000,2000001-3000000,4000001-5000000,6000001-7000000,8000001-9000000,10000001-11000000,"
       "12000001-13000000,14000001-15000000,16000001-17000000,18000001-19000000",
       "names 10000000 seeds; a sweep runs at most 100000"},
      {"1-40000", "the sweep plans 40000 seeds times 3 variants, more than 100000 runs"},
  };
  // The first case is ten ranges of 1000000 seeds, refused on the seed count alone. The second has
  // few enough seeds, but 40000 times 3 variants is 120000 runs.
  for (const auto& c : cases) {
    EXPECT_THAT([&] { Plan plan(options(c.seeds, "o")); }, ::testing::ThrowsMessage<std::invalid_argument>(HasSubstr(c.message)))
        << c.seeds;
  }
  // The ranges overlap, and a seed named twice counts once: together they cover 1 to 33333, and
  // 33333 times 3 is 99999, just under the limit.
  EXPECT_EQ(Plan(options("1-20000,10001-33333", "o")).pairs().size(), 99'999u);
}

TEST_F(PlanTest, AReproducedRunWritesBesideTheSweepsOutputNotInsideIt) {
  // Three spellings of one folder, so a trailing slash or a ".." must not change where the
  // repeated run writes.
  for (const std::string out : {"sweep", "sweep/", "runs/../sweep"}) {
    const Plan plan(options("1-3", (dir_.path() / out).string()));
    EXPECT_EQ(plan.out(), dir_.path() / "sweep") << out;
    EXPECT_EQ(plan.reproduce_out("one brick", 2), dir_.path() / "sweep-one_brick-seed2") << out;
    const std::vector<std::string> command = plan.reproduce("one brick", 2);
    const auto at = std::find(command.begin(), command.end(), "--out");
    ASSERT_NE(at, command.end());
    EXPECT_EQ(*(at + 1), (dir_.path() / "sweep-one_brick-seed2").string());
  }
}

TEST(BatchScript, QuotesEveryPathAsSbatchReadsItAndRefusesWhatNoScriptCanHold) {
  const struct {
    std::string results, output_line;
  } cases[] = {
      {"/r/o with space", R"(#SBATCH --output="/r/o with space/slurm/task-%a.out")"},
      {"/r/it's \"#1\"", R"(#SBATCH --output="/r/it's \"#1\"/slurm/task-%a.out")"},
      {"/r/100%", R"(#SBATCH --output="/r/100%%/slurm/task-%a.out")"},
  };
  // sbatch expands % patterns in the output name, so a literal percent is doubled while %a stays
  // as the array task index.
  SlurmOptions options;
  options.partition = "long jobs";
  for (const auto& c : cases) {
    const std::string script = batch_script("exec-line", c.results, options);
    // The newlines on both sides make this match a whole line, not a part of one.
    EXPECT_THAT(script, HasSubstr("\n" + c.output_line + "\n")) << script;
    EXPECT_THAT(script, HasSubstr("\n#SBATCH --partition=\"long jobs\"\n")) << script;
  }
  const struct {
    std::string results, command, message;
  } refused[] = {
      {"/r/two\nlines", "x", "the results folder '/r/two\nlines' holds a control character"},
      {"/r/a\\b", "x", "holds a backslash"},
      {"/r", "run 'a\nb'", "the task command 'run 'a\nb'' holds a control character"},
  };
  for (const auto& c : refused) {
    EXPECT_THAT([&] { batch_script(c.command, c.results, options); },
                ::testing::ThrowsMessage<std::invalid_argument>(HasSubstr(c.message)))
        << c.results;
  }
}

}  // namespace
}  // namespace vantorel::sweep
