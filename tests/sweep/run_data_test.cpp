/*
 * Tests the data folder that a run gets. make_run_data builds it from links to the source's
 * entries, except for objects, which becomes real folders so that a run can write models there.
 * check_data_folder goes first in these tests and throws for a source whose objects could not be
 * copied within the limits.
 */
#include "sweep/run_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vantorel::sweep {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(RunData, LinksTheDataFolderAndCopiesOnlyTheGeneratedModels) {
  const test::TempDir dir("vantorel-run-data");
  const fs::path data = dir.path() / "data";
  dir.write_file("data/robots/arm.urdf", "<robot/>");
  // An empty placeholder is enough to make the cube folder exist in the source.
  dir.write_file("data/objects/cube/.gitkeep", "");
  dir.write_file("data/ground.urdf", "<robot/>");
  check_data_folder(data);
  make_run_data(data, dir.path() / "run");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "run" / "robots"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "run" / "ground.urdf"));
  EXPECT_EQ(test::read_file(dir.path() / "run" / "robots" / "arm.urdf"), "<robot/>");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "run" / "objects"));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "run" / "objects" / "cube"));
  // Writing through the run's folder shows what the link checks alone cannot: with a link anywhere
  // on this path, the file would turn up in the source data.
  dir.write_file("run/objects/cube/cube.urdf", "<robot name='cube'/>");
  EXPECT_FALSE(fs::exists(data / "objects" / "cube" / "cube.urdf")) << "a run's generated models stay its own";
}

TEST(RunData, TheRootFolderGetsLinksOnly) {
  const test::TempDir dir("vantorel-run-data");
  check_data_folder("/");
  make_run_data("/", dir.path() / "run");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "run" / "usr"));
}

TEST(RunData, RefusesWhatARunCannotCopySafely) {
  const test::TempDir dir("vantorel-run-data");
  dir.write_file("file", "x");
  dir.write_file("linked/objects/cube/.gitkeep", "");
  // The link sits inside objects, the part that is copied, so it is refused instead of being
  // followed into /etc.
  fs::create_symlink("/etc", dir.path() / "linked" / "objects" / "cube" / "etc");
  dir.write_file("large/objects/big.obj", "");
  // One byte over the limit, so the size alone causes the refusal, with a single file.
  fs::resize_file(dir.path() / "large" / "objects" / "big.obj", kMaxCopiedBytes + 1);  // sparse: no disk used
  const struct {
    std::string folder, message;
  } cases[] = {
      {"file", "is not a folder"},
      {"linked", "which is not a folder or a regular file"},
      {"large", "of more than 10000 files or 64 MiB"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT([&] { check_data_folder(dir.path() / c.folder); },
                ::testing::ThrowsMessage<std::invalid_argument>(HasSubstr(c.message)))
        << c.folder;
  }
}

}  // namespace
}  // namespace vantorel::sweep
