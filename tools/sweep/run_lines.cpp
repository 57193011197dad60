/*
 * Reads and appends run records as lines of JSON, taking the line feed as the mark of a finished
 * record. Both readers drop an unfinished tail in complete_lines() and then stop with an error at
 * the first line that parse_runs() cannot read. A file has to go through continue_runs() before
 * RunLines appends to it, or the next record would be joined to the tail of an interrupted write.
 */
#include "sweep/run_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "value/json.h"

namespace vantorel::sweep {
namespace {

namespace fs = std::filesystem;

// The file's text up to and with its last line feed.
std::string complete_lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (!fs::exists(file)) return {};
    throw std::runtime_error("cannot read '" + file.string() + "'");
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string lines = text.str();
  // "ab\ncd" is cut to "ab\n", and "cd" alone to nothing.
  lines.resize(lines.rfind('\n') == std::string::npos ? 0 : lines.rfind('\n') + 1);
  return lines;
}

std::vector<RunRecord> parse_runs(const fs::path& file, const std::string& lines) {
  std::vector<RunRecord> runs;
  std::istringstream in(lines);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty()) continue;
    try {
      runs.push_back(run_from_value(parse_json(line)));
    } catch (const std::exception& e) {
      throw std::runtime_error(file.string() + " line " + std::to_string(number) + ": " + e.what());
    }
  }
  return runs;
}

}  // namespace

std::vector<RunRecord> read_runs(const fs::path& lines_file) { return parse_runs(lines_file, complete_lines(lines_file)); }

std::vector<RunRecord> continue_runs(const fs::path& lines_file) {
  const std::string lines = complete_lines(lines_file);
  std::vector<RunRecord> runs = parse_runs(lines_file, lines);
  // The text was read in binary, so its length is also the byte offset at which the tail begins.
  if (fs::exists(lines_file) && fs::file_size(lines_file) != lines.size()) fs::resize_file(lines_file, lines.size());
  return runs;
}

RunLines::RunLines(const fs::path& file) : file_(file) {
  fs::create_directories(file.parent_path());
  fd_.reset(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd_.valid()) throw std::runtime_error("cannot write '" + file.string() + "': " + std::strerror(errno));
}

void RunLines::append(const RunRecord& run) {
  const std::string line = to_json_line(run) + "\n";
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd_.get(), line.data() + written, line.size() - written);
    // A signal can interrupt a write before any byte is out; the same bytes are then tried again.
    // After a short write the loop goes on from the first byte not yet written.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write '" + file_.string() + "': " + std::strerror(errno));
    written += static_cast<std::size_t>(n);
  }
}

std::set<RunKey> run_keys(const std::vector<RunRecord>& runs) {
  std::set<RunKey> keys;
  for (const RunRecord& run : runs) keys.emplace(run.variant, run.seed);
  return keys;
}

}  // namespace vantorel::sweep
