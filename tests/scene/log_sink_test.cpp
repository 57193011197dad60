/*
 * Writes three lines through a StreamLogSink into a buffer that counts flushes, and checks that
 * the text keeps its order and that only Flush::Later holds a flush back.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "scene/log_sink.h"

namespace vantorel {
namespace {

// A stream buffer that counts flushes.
struct CountingBuffer : std::stringbuf {
  int syncs = 0;
  // Flushing the stream ends here, so one count is one flush.
  int sync() override {
    ++syncs;
    return std::stringbuf::sync();
  }
};

TEST(LogSink, LinesInOrderFlushedUnlessToldOtherwise) {
  CountingBuffer buffer;
  std::ostream out(&buffer);
  StreamLogSink sink(out);
  sink.line("add object: {}");
  EXPECT_EQ(buffer.syncs, 1);
  sink.line("camera frame", LogSink::Flush::Later);
  EXPECT_EQ(buffer.syncs, 1);
  sink.line("Workflow finished.");
  EXPECT_EQ(buffer.syncs, 2);
  EXPECT_EQ(buffer.str(), "add object: {}\ncamera frame\nWorkflow finished.\n");
}

}  // namespace
}  // namespace vantorel
