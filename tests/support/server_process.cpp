#include "support/server_process.h"

#include <sstream>
#include <stdexcept>

namespace vantorel::test {
namespace {

constexpr std::string_view kServingPrefix = "Serving on ";

// The path of the first complete "Serving on <path>" line, or empty while there is none.
std::string serving_path(const std::string& out) {
  std::size_t end = 0;
  for (std::size_t start = 0; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string_view line(out.data() + start, end - start);
    if (line.starts_with(kServingPrefix)) return std::string(line.substr(kServingPrefix.size()));
  }
  return {};
}

std::vector<std::string> five_arguments(const ServerArgs& args) {
  return {std::to_string(args.width), std::to_string(args.height), args.scene_path, args.data_dir, args.tmp_dir};
}

ServerArgs with_tmp_dir(ServerArgs args, const TempDir& work_dir) {
  if (args.tmp_dir.empty()) args.tmp_dir = (work_dir.path() / "tmp").string();
  return args;
}

}  // namespace

ServerProcess::ServerProcess(const std::filesystem::path& binary, ServerArgs args)
    : work_dir_("vantorel-server"),
      args_(with_tmp_dir(std::move(args), work_dir_)),
      process_(binary, five_arguments(args_), work_dir_.path()) {}

ServerProcess::ServerProcess(const std::filesystem::path& binary, const std::vector<std::string>& raw_args)
    : work_dir_("vantorel-server"), args_{0, 0, {}, {}, {}}, process_(binary, raw_args, work_dir_.path()) {}

std::filesystem::path ServerProcess::wait_serving(Millis timeout) {
  std::string path;
  process_.wait_stdout(
      [&](const std::string& out) {
        path = serving_path(out);
        return !path.empty();
      },
      timeout);
  if (!path.empty()) return socket_path_ = path;
  const std::optional<int> status = process_.wait_exit(Millis(0));
  std::ostringstream message;
  message << "the server printed no \"Serving on\" line within " << timeout.count() << " ms ("
          << (status ? "it ended with status " + std::to_string(*status) : std::string("it still runs"))
          << ")\n--- stdout:\n"
          << stdout_text() << "\n--- stderr:\n"
          << stderr_text();
  throw std::runtime_error(message.str());
}

std::vector<std::string> ServerProcess::stdout_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(stdout_text());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace vantorel::test
