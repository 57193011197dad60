/*
 * Keeps a few counts and turns them into a progress line: the calls that change a count redraw
 * through draw(), which prints what text() formats. The time left follows from the pace since
 * start_, so resume_from() has to set its baseline before new runs are counted. Nothing here
 * locks, so calls from several threads need a lock around them.
 */
#include "sweep/progress.h"

#include <unistd.h>

#include <algorithm>

namespace vantorel::sweep {
namespace {

std::string clock_text(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

}  // namespace

Progress::Progress(std::size_t total, std::FILE* stream)
    : total_(total), stream_(stream), terminal_(isatty(fileno(stream)) != 0) {}

void Progress::add(bool success) {
  ++done_;
  successes_ += success ? 1 : 0;
  draw();
}

void Progress::set(std::size_t done, std::size_t successes) {
  // A caller that polls would otherwise print the same line again at each poll when the stream is
  // not a terminal.
  if (done == done_ && successes == successes_) return;
  done_ = done;
  successes_ = successes;
  draw();
}

void Progress::resume_from(std::size_t done, std::size_t successes) {
  done_before_ = done;
  start_ = std::chrono::steady_clock::now();
  set(done, successes);
}

std::string Progress::text() const {
  constexpr std::size_t width = 30;
  const std::size_t filled = total_ ? done_ * width / total_ : width;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // Only runs finished since resume_from() measure the pace: with 40 done before, 50 done now and
  // 100 in total, 10 runs in 60 s leave 50 runs, shown as 5:00. The min keeps the unsigned
  // difference from wrapping when done_ is below the baseline.
  const std::size_t done_here = done_ - std::min(done_, done_before_);
  const std::string left = done_here ? clock_text(elapsed / double(done_here) * double(total_ - done_)) : "?";
  std::string bar = "[";  // not "[" + a temporary string, for which GCC 12 warns (-Wrestrict)
  bar.append(filled, '#').append(width - filled, '.');
  return bar + "] " + std::to_string(done_) + "/" + std::to_string(total_) + " runs, " + std::to_string(successes_) +
         " successes, " + left + " left";
}

void Progress::draw() {
  std::fprintf(stream_, terminal_ ? "\r%s\033[K" : "%s\n", text().c_str());
  std::fflush(stream_);
}

void Progress::finish() {
  if (terminal_) std::fputc('\n', stream_);
  std::fflush(stream_);
}

}  // namespace vantorel::sweep
