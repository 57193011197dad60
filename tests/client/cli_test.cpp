/*
 * Runs the client program as a child process against a fake server and checks its exit status, its
 * two output streams and the files it leaves. Each test gets its own server and frames folder, and
 * args() puts the connection options before the test's own arguments. The status tells outcomes
 * apart: 0 for a finished run, 1 for a refused watch path or a lost connection, 2 for options that
 * lack their partner. Output is read after wait_exit().
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace vantorel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Width and height from a PNG file's header.
std::pair<int, int> png_size(const std::string& png) {
  // The signature takes eight bytes, then come the first chunk's length and type with four bytes
  // each, so the width stands at byte 16 and the height at byte 20.
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  const auto be32 = [&](std::size_t at) {
    int v = 0;
    // High byte first: 00 00 00 08 gives 8. Without the cast a byte above 0x7f could be negative
    // and spoil the higher bits; at() throws when the file is too short.
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(png.at(at + i));
    return v;
  };
  return {be32(16), be32(20)};
}

class ClientProgram : public ::testing::Test {
 protected:
  std::vector<std::string> args(std::vector<std::string> lines) {
    // The size has to repeat the server's 8 by 4: a frame comes as bare pixels, 8 * 4 * 4 = 128
    // bytes, with no header to tell where it ends.
    std::vector<std::string> all{"--socket",    server.wait_serving().string(), "--size", "8x4",
                                 "--frame-dir", frames.path().string()};
    all.insert(all.end(), lines.begin(), lines.end());
    return all;
  }

  ServerProcess server{
      VANTOREL_FAKE_SERVER,
      ServerArgs{.width = 8, .height = 4, .scene_path = "cell.json", .data_dir = "data", .tmp_dir = {}}};
  TempDir frames{"vantorel-frames"};
};

TEST_F(ClientProgram, PrintsJsonIndentedAndSavesFramesAsPng) {
  Process cli(VANTOREL_CLIENT_BIN, args({"scene.get_profile()", "scene.rotate(1, 2)", "scene.rtt()"}), frames.path());
  EXPECT_EQ(cli.wait_exit(20s), 0) << cli.stderr_text();
  const std::filesystem::path png = frames.path() / "frame-0001.png";
  // The number in the file name counts saved frames, not lines: rtt() is the third line and saves
  // frame 1. rotate() prints nothing.
  EXPECT_EQ(cli.stdout_text(), "{\n  \"line\": 1\n}\nframe 8x4 saved: " + png.string() + "\n");
  EXPECT_EQ(png_size(read_file(png)), std::make_pair(8, 4));
  // The server serves one client and leaves with 0 once that client has closed.
  EXPECT_EQ(server.wait_exit(10s), 0);
}

TEST_F(ClientProgram, WatchIntoADirectoryWritesNumberedFrames) {
  Process numbered(VANTOREL_CLIENT_BIN,
                   args({"--watch", frames.path().string(), "--every", "1", "--frames", "3", "scene.play()"}),
                   frames.path());
  EXPECT_EQ(numbered.wait_exit(20s), 0) << numbered.stderr_text();
  EXPECT_THAT(numbered.stderr_text(), HasSubstr("3 frames written"));
  for (const char* name : {"watch-0001.png", "watch-0002.png", "watch-0003.png"})
    EXPECT_EQ(png_size(read_file(frames.path() / name)), std::make_pair(8, 4)) << name;
  // --frames is an exact bound, so a fourth file would mean that the watch ran on.
  EXPECT_FALSE(std::filesystem::exists(frames.path() / "watch-0004.png"));
}

TEST_F(ClientProgram, PrintsOneLinePerJsonReplyWithJsonLines) {
  Process cli(VANTOREL_CLIENT_BIN, args({"--json-lines", "scene.get_profile()", "scene.rtt()", "scene.get_view()"}),
              frames.path());
  EXPECT_EQ(cli.wait_exit(20s), 0) << cli.stderr_text();
  // The frame request counts as a line at the server too, so the last record says 3.
  EXPECT_EQ(cli.stdout_text(), "{\"line\": 1}\nframe 8x4 saved: " + (frames.path() / "frame-0001.png").string() +
                                   "\n{\"line\": 3}\n");
}

// A path without the .png ending names a folder, made when missing, as a path that ends in a
// folder's name reads to a person.
TEST_F(ClientProgram, WatchIntoAPathWithoutPngEndingMakesAFolderOfNumberedFrames) {
  const std::filesystem::path folder = frames.path() / "watch";
  Process cli(VANTOREL_CLIENT_BIN, args({"--watch", folder.string(), "--every", "1", "--frames", "2"}), frames.path());
  EXPECT_EQ(cli.wait_exit(20s), 0) << cli.stderr_text();
  for (const char* name : {"watch-0001.png", "watch-0002.png"})
    EXPECT_EQ(png_size(read_file(folder / name)), std::make_pair(8, 4)) << name;
}

TEST_F(ClientProgram, WatchRefusesAFileWithoutPngEnding) {
  // The path exists already as a plain file. The client must neither treat it as a folder nor
  // overwrite it, hence the look at its contents at the end.
  const std::filesystem::path file = frames.write_file("watch", "not a folder");
  Process cli(VANTOREL_CLIENT_BIN, args({"--watch", file.string(), "--frames", "1"}), frames.path());
  EXPECT_EQ(cli.wait_exit(20s), 1);
  EXPECT_THAT(cli.stderr_text(), HasSubstr("--watch " + file.string() + " is a file"));
  EXPECT_EQ(read_file(file), "not a folder");
}

TEST_F(ClientProgram, WatchIntoAFileReplacesIt) {
  const std::filesystem::path view = frames.path() / "view.png";
  Process cli(VANTOREL_CLIENT_BIN, args({"--watch", view.string(), "--every", "1", "--frames", "2"}), frames.path());
  EXPECT_EQ(cli.wait_exit(20s), 0) << cli.stderr_text();
  EXPECT_EQ(png_size(read_file(view)), std::make_pair(8, 4));
  EXPECT_FALSE(std::filesystem::exists(frames.path() / "view.png.partial"));
}

TEST_F(ClientProgram, WatchOptionsNeedATarget) {
  Process cli(VANTOREL_CLIENT_BIN, args({"--frames", "3"}), frames.path());
  EXPECT_EQ(cli.wait_exit(20s), 2);
  EXPECT_THAT(cli.stderr_text(), HasSubstr("--every and --frames need --watch PATH"));
}

TEST_F(ClientProgram, ReadsLinesFromStandardInput) {
  Process cli(VANTOREL_CLIENT_BIN, args({}), frames.path(),
              "scene.get_profile()\n\n  \nscene.bad(\nscene.get_active_obj_properties()\n");
  EXPECT_EQ(cli.wait_exit(20s), 0) << cli.stderr_text();
  // The server counts the lines it receives. It answers the fifth input line with 3, so just one
  // of the three lines between reached it, and the malformed line did not end the run.
  EXPECT_EQ(cli.stdout_text(), "{\n  \"line\": 1\n}\n{\n  \"line\": 3\n}\n");
  EXPECT_THAT(cli.stderr_text(), HasSubstr("drops this line"));
}

TEST_F(ClientProgram, ReportsAServerThatEnded) {
  // The fake server ends its service on a line holding "missing". For the second line the client
  // has no reply to wait for, yet it must still notice the closed connection and not exit with 0.
  const char* ending_lines[] = {"scene.active_objs_by_name['missing'].get_pos()",            // awaits a JSON line
                                "scene.active_objs_by_name['missing'].set_pos([0, 0, 1])"};  // awaits nothing
  for (const char* line : ending_lines) {
    // A new server for each line, because the line before has ended the last one.
    ServerProcess fresh{
        VANTOREL_FAKE_SERVER,
        ServerArgs{.width = 8, .height = 4, .scene_path = "cell.json", .data_dir = "data", .tmp_dir = {}}};
    Process cli(VANTOREL_CLIENT_BIN, {"--socket", fresh.wait_serving().string(), line}, frames.path());
    EXPECT_EQ(cli.wait_exit(20s), 1) << line;
    EXPECT_THAT(cli.stderr_text(), HasSubstr("closed the connection")) << line;
  }
}

}  // namespace
}  // namespace vantorel::test
