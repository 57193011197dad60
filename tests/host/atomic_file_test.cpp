/*
 * Checks that a file's content can be replaced without disturbing what surrounds it: its mode, a
 * symbolic link leading to it, and the other names in its folder. Each test works in its own
 * temporary folder and compares a sorted listing afterwards, which exposes leftover temporary
 * files. Failures must arrive as system errors and leave the folder as it was.
 */
#include "host/atomic_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "support/temp_dir.h"

namespace vantorel::host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order; sorting makes the fixed lists in the tests
  // comparable.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplaceFile, ReplacesTheContentKeepingModeLinkAndNoTemporaryFile) {
  const test::TempDir dir("vantorel-atomic");
  const fs::path file = dir.write_file("cell.json", "old");
  ::chmod(file.c_str(), 0600);
  fs::create_symlink(file, dir.path() / "link.json");
  // A leftover from an earlier save of the same file. The listing below lacks it, so the next save
  // has to remove it.
  dir.write_file(".cell.json.saving-AbC123", "left by a killed save");

  // Saving through the link must change the file it points to; replacing the link itself would
  // leave cell.json at "old".
  replace_file((dir.path() / "link.json").string(), "new");
  EXPECT_EQ(test::read_file(file), "new");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.json"));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"cell.json", "link.json"}));

  replace_file((dir.path() / "fresh.txt").string(), "made");
  EXPECT_EQ(test::read_file(dir.path() / "fresh.txt"), "made");
}

TEST(ReplaceFile, AFailureNamesTheFileAndLeavesNothingBehind) {
  const test::TempDir dir("vantorel-atomic");
  const fs::path missing = dir.path() / "no folder" / "out.json";
  try {
    replace_file(missing.string(), "text");
    FAIL() << "wrote into a folder that does not exist";
  } catch (const std::system_error& e) {
    // The message must hold the path the caller asked for, even though its folder is missing.
    EXPECT_THAT(e.what(), HasSubstr(missing.string()));
  }
  const fs::path folder = dir.write_file("sub/keep.json", "kept").parent_path();
  fs::create_directory(folder / "taken.json");  // a folder where the file would go
  EXPECT_THROW(replace_file((folder / "taken.json").string(), "text"), std::system_error);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"keep.json", "taken.json"}));
}

}  // namespace
}  // namespace vantorel::host
