#pragma once
// Where the system's log lines go (standard output in the server). One sink keeps the order
// between the lines of every writer; tests read it back.
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

namespace vantorel {

class LogSink {
 public:
  enum class Flush { Now, Later };
  virtual ~LogSink() = default;
  // Writes `text` and a line feed; flushed at once unless told otherwise.
  virtual void line(std::string_view text, Flush flush = Flush::Now) = 0;
};

class StreamLogSink : public LogSink {
 public:
  explicit StreamLogSink(std::ostream& out) : out_(out) {}
  void line(std::string_view text, Flush flush = Flush::Now) override;

 private:
  std::ostream& out_;
};

// Keeps every line, for tests.
class MemoryLogSink : public LogSink {
 public:
  void line(std::string_view text, Flush flush = Flush::Now) override;
  std::string text() const { return lines_.str(); }

 private:
  std::ostringstream lines_;
};

}  // namespace vantorel
