// The example detection service as a real process, asked by the detection plugin.
#include <sstream>

#include <gtest/gtest.h>

#include "plugins/vision/vision.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "value/literal_writer.h"

namespace vantorel::plugins {
namespace {

using namespace std::chrono_literals;

Value identity() {
  return Value::list({Value::list({1, 0, 0, 0}), Value::list({0, 1, 0, 0}), Value::list({0, 0, 1, 0}),
                      Value::list({0, 0, 0, 1})});
}

TEST(DetectService, AnswersEachDetectionWithItsListedPoints) {
  test::TempDir dir("vantorel-detect");
  test::Process service(VANTOREL_DETECT_BIN,
                        {"--tmp-dir", dir.path().string(), "--point", "0.1,0.2,0.5", "--point", "1,1,1", "--count", "2"},
                        dir.path());
  ASSERT_TRUE(service.wait_stdout_contains("listening on", 10s)) << service.stderr_text();
  MemoryLogSink log;
  std::ostringstream traces;
  Vision vision(dir.path(), log, traces);
  for (int i = 0; i < 2; ++i) {
    ops::Arguments args;
    args.positional = {identity()};
    vision.signal_detect(args);
    for (int polls = 0; polls < 100000 && !vision.idle(); ++polls) std::this_thread::sleep_for(100us);
    EXPECT_EQ(to_literal(vision.result), "(None, [0.1, 0.2, 0.5, 0.0, 0.0, 0.0])");
  }
  EXPECT_EQ(service.wait_exit(10s), 0) << "it ends after the two connections it was told to answer";
  EXPECT_NE(log.text().find("pick points [{'mat': [[1.0, 0.0, 0.0, 0.1], [0.0, 1.0, 0.0, 0.2], [0.0, 0.0, 1.0, 0.5], "
                            "[0.0, 0.0, 0.0, 1.0]]}, {'mat': "),
            std::string::npos)
      << log.text();
  EXPECT_EQ(traces.str(), "");
}

TEST(DetectService, HelpAndBadOptions) {
  test::TempDir dir("vantorel-detect");
  test::Process help(VANTOREL_DETECT_BIN, {"--help"}, dir.path());
  EXPECT_EQ(help.wait_exit(10s), 0);
  EXPECT_NE(help.stdout_text().find("Usage: vantorel-detect"), std::string::npos);
  EXPECT_NE(help.stdout_text().find("Reply format"), std::string::npos);
  const std::vector<std::vector<std::string>> bad = {
      {}, {"--tmp-dir", dir.path().string(), "--point", "1,2"}, {"--socket"}, {"--frobnicate", "1"}};
  for (const auto& args : bad) {
    test::Process run(VANTOREL_DETECT_BIN, args, dir.path());
    EXPECT_EQ(run.wait_exit(10s), 2);
    EXPECT_NE(run.stderr_text().find("Usage:"), std::string::npos);
  }
}

}  // namespace
}  // namespace vantorel::plugins
