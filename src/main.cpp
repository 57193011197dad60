// The vantorel process: arguments, temporary directory, client socket, service objects, the
// command loop, and the orderly shutdown.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "channel/command_loop.h"
#include "net/listener.h"
#include "scene/log_sink.h"
#include "scene/scene.h"
#include "services/editor.h"
#include "services/scene_service.h"
#include "services/workflow.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;

void on_interrupt(int) { interrupted = 1; }

struct Settings {
  int width = 0;
  int height = 0;
  std::string scene_path, data_dir, tmp_dir;
};

int decimal_integer(const std::string& text, const char* what) {
  std::size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(text, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size())
    throw std::invalid_argument(std::string(what) + " must be a decimal integer, got '" + text + "'");
  return value;
}

std::string scene_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string socket_path(const std::string& tmp_dir, const std::string& scene_path) {
  const std::string file = scene_name(scene_path) + ".sock";
  return !tmp_dir.empty() && tmp_dir.back() == '/' ? tmp_dir + file : tmp_dir + "/" + file;
}

void install_interrupt_handler() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a blocking wait returns so the loop can end
  sigaction(SIGINT, &action, nullptr);
}

void serve(const Settings& s) {
  namespace fs = std::filesystem;
  if (fs::exists(fs::symlink_status(s.tmp_dir))) fs::remove_all(s.tmp_dir);
  fs::create_directories(s.tmp_dir);
  const std::string sock = socket_path(s.tmp_dir, s.scene_path);
  vantorel::net::Listener listener(sock);
  vantorel::StreamLogSink log(std::cout);
  log.line("Serving on " + sock);
  listener.listen(1);

  auto scene = std::make_unique<vantorel::Scene>(s.width, s.height, s.data_dir, s.tmp_dir, &log);
  auto scene_service = std::make_unique<vantorel::SceneService>(*scene);
  auto editor = std::make_unique<vantorel::Editor>(*scene, std::cerr);
  auto workflow = std::make_unique<vantorel::Workflow>(*scene);
  scene_service->file().load(s.scene_path);

  install_interrupt_handler();
  std::unique_ptr<vantorel::channel::Connection> connection;
  if (const int fd = listener.accept(); fd >= 0) {
    connection = std::make_unique<vantorel::channel::Connection>(fd);
    vantorel::channel::Evaluator evaluator;
    evaluator.add_root("scene", *scene_service);
    evaluator.add_root("editor", *editor);
    evaluator.add_root("workflow", *workflow);
    vantorel::Scene& live = *scene;
    vantorel::channel::CommandLoop loop(
        *connection, evaluator,
        {[&live](double dt) { live.update_for_tick(dt); }, [&live] { return live.wants_time(); }},
        interrupted, std::cerr);
    loop.run();
  } else {
    std::cerr << "vantorel: interrupted by SIGINT while waiting for the client\n";
  }

  workflow.reset();
  editor.reset();
  scene_service.reset();
  scene.reset();
  listener.close();
  std::error_code ignored;
  if (fs::exists(s.tmp_dir, ignored)) fs::remove_all(s.tmp_dir, ignored);
  log.line("vantorel exit!");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::cout << "Useage: program <width> <height> <scene_path> <data_dir> <tmp_dir>" << std::endl;
    return 0;
  }
  std::signal(SIGPIPE, SIG_IGN);
  try {
    const Settings settings{decimal_integer(argv[1], "width"), decimal_integer(argv[2], "height"), argv[3], argv[4],
                            argv[5]};
    serve(settings);
  } catch (const std::exception& e) {
    std::cerr << "vantorel: start-up failed\n  error: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
