/*
 * Writes log lines to a stream or a memory buffer, line feed added.
 */
#include "scene/log_sink.h"

namespace vantorel {

void StreamLogSink::line(std::string_view text, Flush flush) {
  out_ << text << '\n';
  if (flush == Flush::Now) out_.flush();
}

void MemoryLogSink::line(std::string_view text, Flush) { lines_ << text << '\n'; }

}  // namespace vantorel
