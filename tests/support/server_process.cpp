/*
 * Starts the server in its own temporary directory through the launcher, waits for its socket path
 * and quotes its output when that fails. The Process owns the launcher; a plain pointer to it is
 * kept for the wait.
 */
#include "support/server_process.h"

#include <sstream>
#include <stdexcept>

namespace vantorel::test {
namespace {

ServerArgs with_tmp_dir(ServerArgs args, const TempDir& work_dir) {
  if (args.tmp_dir.empty()) args.tmp_dir = (work_dir.path() / "tmp").string();
  return args;
}

std::vector<std::string> five_arguments(const ServerArgs& args) {
  return session::server_arguments(args.width, args.height, args.scene_path, args.data_dir, args.tmp_dir);
}

// The server started in `work_dir`, every line kept whole as the tests read them; `launcher` is
// set to the launcher, which the Process made of it owns.
std::unique_ptr<session::ServerLauncher> launch(const std::filesystem::path& binary, const std::vector<std::string>& args,
                                                const TempDir& work_dir, session::ServerLauncher*& launcher) {
  session::LaunchOptions options;
  options.work_dir = work_dir.path();
  options.max_line = session::LineSplitter::kWhole;
  auto started = std::make_unique<session::ServerLauncher>(binary, args, options);
  launcher = started.get();
  return started;
}

}  // namespace

// Member order matters: the work directory must exist before the default tmp path is built from
// it, and launcher_ must get its null before launch() sets it, or the pointer would be lost.
ServerProcess::ServerProcess(const std::filesystem::path& binary, ServerArgs args)
    : work_dir_("vantorel-server"),
      args_(with_tmp_dir(std::move(args), work_dir_)),
      process_(launch(binary, five_arguments(args_), work_dir_, launcher_)) {}

ServerProcess::ServerProcess(const std::filesystem::path& binary, const std::vector<std::string>& raw_args)
    : work_dir_("vantorel-server"), args_{0, 0, {}, {}, {}}, process_(launch(binary, raw_args, work_dir_, launcher_)) {}

std::filesystem::path ServerProcess::wait_serving(Millis timeout) {
  try {
    return socket_path_ = launcher_->wait_for_socket(timeout);
  } catch (const std::runtime_error& e) {
    // A zero timeout only asks for the status; if the server has ended, the call also gives its
    // output time to finish before it is quoted below.
    const std::optional<int> status = process_.wait_exit(Millis(0));
    std::ostringstream message;
    message << e.what() << " (" << (status ? "it ended with status " + std::to_string(*status) : std::string("it still runs"))
            << ")\n--- stdout:\n"
            << stdout_text() << "\n--- stderr:\n"
            << stderr_text();
    throw std::runtime_error(message.str());
  }
}

// Empty output gives no lines, and an empty line between two others is kept as an empty string.
std::vector<std::string> ServerProcess::stdout_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(stdout_text());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace vantorel::test
