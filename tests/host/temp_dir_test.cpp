/*
 * Checks who may use a temporary directory, how it is emptied, locked and deleted, and how server
 * settings are validated. The order in use is check_temp_dir, then constructing an OwnedTempDir,
 * then prepare; the destructor deletes the directory if it was prepared. Refusals are matched by
 * their text, so each case proves the reason as well as the failure. The settings test expects bad
 * arguments to be caught without the temporary directory being created.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "host/settings.h"
#include "host/temp_dir.h"
#include "support/temp_dir.h"

namespace vantorel::host {
namespace {

namespace fs = std::filesystem;

// Every way a temporary directory can be someone else's is refused, naming it and the reason.
TEST(OwnedTempDir, RefusesDirectoriesItDoesNotOwn) {
  const test::TempDir work("vantorel-host");
  const fs::path data = work.path() / "data", scenes = work.path() / "scenes";
  work.write_file("data/stock/plane.urdf", "<robot/>");
  work.write_file("scenes/cell.json", "{}");
  work.write_file("plain.txt", "x");
  work.write_file("users/notes.txt", "mine");
  // The link leads to a folder that would be refused for its files anyway; the expected reason
  // shows that the link is noticed first.
  fs::create_directory_symlink(work.path() / "users", work.path() / "link");
  const std::string scene = (scenes / "cell.json").string();
  // Some entries need more than a comparison of strings: data/.. has to be resolved to the working
  // folder, which contains data, and scenes/tmp does not exist, so its location alone must get it
  // refused.
  const std::pair<fs::path, const char*> cases[] = {
      {"/", "is the root directory"},
      {data, "is or lies inside the data directory"},
      {data / "stock", "is or lies inside the data directory"},
      {work.path(), "contains the data directory"},
      {work.path() / "data/..", "contains the data directory"},
      {scenes, "is or lies inside the scene file's folder"},
      {scenes / "tmp", "is or lies inside the scene file's folder"},
      {work.path() / "plain.txt", "is not a directory"},
      {work.path() / "link", "is a symbolic link"},
      {work.path() / "users", "holds files and was not made by this server"},
  };
  for (const auto& [tmp, reason] : cases) {
    try {
      check_temp_dir(tmp.string(), data.string(), scene);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << tmp << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("tmp_dir '" + tmp.string() + "' " + reason), std::string::npos)
          << e.what();
    }
  }
  // A refusal must come before anything is emptied.
  EXPECT_EQ(test::read_file(work.path() / "users/notes.txt"), "mine");
}

TEST(OwnedTempDir, AMarkedOrEmptyDirectoryIsEmptiedAndMadePrivate) {
  const test::TempDir work("vantorel-host");
  const std::string data = (work.path() / "data").string(), scene = (work.path() / "scenes/cell.json").string();
  const fs::path tmp = work.path() / "run/tmp";
  // Neither run nor run/tmp exists yet, so prepare has to create the parent too.
  EXPECT_NO_THROW(check_temp_dir(tmp.string(), data, scene)) << "a missing one is made";
  {
    // With the mask cleared, a directory created with a default mode would be open to everyone, so
    // the owner-only mode below has to be requested explicitly. The mask belongs to the whole
    // process and is therefore restored.
    const mode_t old_mask = ::umask(0);
    OwnedTempDir owned(tmp.string());
    owned.prepare();
    ::umask(old_mask);
    EXPECT_EQ(fs::status(tmp).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(tmp / owner_mark));
    // Added after prepare, so deletion at the end must cope with files the owner did not create.
    work.write_file("run/tmp/left.sock", "");
  }
  EXPECT_FALSE(fs::exists(tmp)) << "deleted at the end";
  // The directory is gone by now; writing the mark recreates it as an earlier run would have left
  // it.
  work.write_file("run/tmp/.vantorel-tmp", "");
  work.write_file("run/tmp/left.sock", "");
  EXPECT_NO_THROW(check_temp_dir(tmp.string(), data, scene)) << "marked: ours to empty";
  {
    OwnedTempDir owned(tmp.string());
    owned.prepare();
    EXPECT_FALSE(fs::exists(tmp / "left.sock"));
  }
  fs::create_directories(work.path() / "empty");
  // An empty directory needs no mark, as emptying it loses nothing.
  EXPECT_NO_THROW(check_temp_dir((work.path() / "empty").string(), data, scene));
  { OwnedTempDir unprepared((work.path() / "empty").string()); }
  EXPECT_TRUE(fs::exists(work.path() / "empty")) << "a directory that was never prepared is not deleted";
}

// A running server holds its directory: a second owner is refused, naming it, and the first one's
// files stay; a lock file that nobody holds (its server was killed) does not keep anyone out.
TEST(OwnedTempDir, OnlyOneOwnerAtATime) {
  const test::TempDir work("vantorel-host");
  const fs::path tmp = work.path() / "tmp";
  {
    OwnedTempDir first(tmp.string());
    first.prepare();
    work.write_file("tmp/first.sock", "");
    try {
      // The constructor itself must refuse. If the refusal waited until prepare, the first owner's
      // socket could already be gone.
      OwnedTempDir second(tmp.string());
      ADD_FAILURE() << "a second owner was let in";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("tmp_dir '" + tmp.string() + "' is in use by another running server"),
                std::string::npos)
          << e.what();
    }
    EXPECT_TRUE(fs::exists(tmp / "first.sock"));
  }
  EXPECT_FALSE(fs::exists(tmp));
  work.write_file("tmp/.vantorel-lock", "");  // left by a server that was killed
  work.write_file("tmp/old.sock", "");
  // The directory holds old.sock and a lock file but no .vantorel-tmp mark, and is still accepted:
  // the lock file is enough to tell it from a stranger's folder.
  EXPECT_NO_THROW(check_temp_dir(tmp.string(), (work.path() / "data").string(), ""));
  OwnedTempDir next(tmp.string());
  next.prepare();
  EXPECT_FALSE(fs::exists(tmp / "old.sock"));
}

TEST(Settings, SizesAndPathsAreCheckedFirst) {
  // 64 * 1048576 = 67108864, the number the message for huge.json must show.
  const std::size_t max_scene_bytes = 64u << 20;  // as the server passes it
  const test::TempDir work("vantorel-host");
  work.write_file("cell.json", "{}");
  fs::create_directories(work.path() / "data");
  ::mkfifo((work.path() / "fifo").c_str(), 0600);
  fs::resize_file(work.write_file("huge.json", ""), max_scene_bytes + 1);  // sparse
  const std::string cell = (work.path() / "cell.json").string(), data = (work.path() / "data").string(),
                    tmp = (work.path() / "tmp").string();
  // The arguments are width, height, scene file, data directory and temporary directory, and each
  // case spoils just one. /dev/zero never ends, and opening a fifo to read normally blocks until a
  // writer comes, so the file type has to be examined before any reading. Control characters must
  // appear escaped in the message, a newline as \x0a.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"0", "48", cell, data, tmp}, "width must lie in 1..16384"},
      {{"64", "16385", cell, data, tmp}, "height must lie in 1..16384"},
      {{"64", "4.5", cell, data, tmp}, "height must be a decimal integer"},
      {{"64", "48", "/dev/zero", data, tmp}, "scene_path '/dev/zero' is not a regular file"},
      {{"64", "48", (work.path() / "fifo").string(), data, tmp}, "is not a regular file"},
      {{"64", "48", (work.path() / "none.json").string(), data, tmp}, "cannot be read"},
      {{"64", "48", (work.path() / "huge.json").string(), data, tmp}, "is larger than 67108864 bytes"},
      {{"64", "48", cell, (work.path() / "nodata").string(), tmp}, "is not a directory"},
      {{"64", "48", work.write_file("a\nb.json", "{}").string(), data, tmp},
       "the scene file's name holds the control character \\x0a"},
      {{"64", "48", work.write_file("tab\t.json", "{}").string(), data, tmp}, "control character \\x09"},
      {{"64", "48", cell, data, tmp + "\r"}, "tmp_dir holds the control character \\x0d"},
  };
  for (const auto& [args, message] : cases) {
    try {
      read_settings(args, max_scene_bytes);
      ADD_FAILURE() << message;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
  // Takes both ends of the allowed range, 16384 and 1, and an empty scene path, which is accepted.
  const Settings s = read_settings({"16384", "1", "", data, tmp}, max_scene_bytes);
  EXPECT_EQ(s.width, 16384);
  EXPECT_FALSE(fs::exists(tmp)) << "reading the settings touches nothing";
}

}  // namespace
}  // namespace vantorel::host
