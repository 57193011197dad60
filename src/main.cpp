// The vantorel process: arguments, temporary directory, client socket, service objects, the
// command loop, and the orderly shutdown.
#include <sys/stat.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "channel/command_loop.h"
#include "host/settings.h"
#include "host/temp_dir.h"
#include "net/listener.h"
#include "net/socket_probe.h"
#include "scene/log_sink.h"
#include "scene/scene.h"
#include "services/editor.h"
#include "services/scene_file.h"
#include "services/scene_service.h"
#include "services/workflow.h"

namespace {

using vantorel::host::Settings;

// The signal that asked the service to end, or 0.
volatile std::sig_atomic_t received_signal = 0;

void on_signal(int signal) { received_signal = signal; }

// SIGINT and SIGTERM only record themselves; every blocking wait of the server returns on them
// (no restart) and the loop checks the record. SIGPIPE is ignored so that a write to a vanished
// peer fails with an error.
void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Once tmp_dir is locked (no other running server holds it): refused still where something
// answers on the socket this server would bind there (a process that holds no lock), else
// emptied. It is deleted, with the socket in it, however serve() ends.
void take_temp_dir(vantorel::host::OwnedTempDir& tmp, const std::string& sock) {
  if (vantorel::net::listens_at(sock))
    throw std::runtime_error("tmp_dir '" + tmp.path() + "' is in use: something answers on its socket '" + sock +
                             "'; give each server a tmp_dir of its own");
  tmp.prepare();
}

void serve(const Settings& s, vantorel::LogSink& log) {
  const std::string sock = vantorel::host::socket_path(s.tmp_dir, s.scene_path);
  vantorel::host::OwnedTempDir tmp(s.tmp_dir);
  take_temp_dir(tmp, sock);
  vantorel::net::Listener listener(sock);
  ::chmod(sock.c_str(), S_IRUSR | S_IWUSR);  // reachable by its owner only, whatever the umask
  listener.listen(1);
  log.line("Serving on " + sock);

  auto scene = std::make_unique<vantorel::Scene>(s.width, s.height, s.data_dir, s.tmp_dir, &log);
  scene->set_stop_signal(&received_signal);
  auto scene_service = std::make_unique<vantorel::SceneService>(*scene, std::cerr);
  auto editor = std::make_unique<vantorel::Editor>(*scene, std::cerr);
  auto workflow = std::make_unique<vantorel::Workflow>(*scene);
  scene_service->file().load(s.scene_path);

  if (const int fd = listener.accept(&received_signal); fd >= 0) {
    vantorel::channel::Connection connection(fd, received_signal);
    vantorel::channel::Evaluator evaluator;
    evaluator.add_root("scene", *scene_service);
    evaluator.add_root("editor", *editor);
    evaluator.add_root("workflow", *workflow);
    vantorel::Scene& live = *scene;
    vantorel::channel::CommandLoop loop(
        connection, evaluator,
        {[&live](double dt) { live.update_for_tick(dt); }, [&live] { return live.wall_until_next_tick(); }},
        received_signal, std::cerr);
    // A long scene.step() looks between its steps whether the client has left.
    live.set_client_gone_check([&connection] { return connection.client_left(); });
    loop.run();
    live.set_client_gone_check({});
  } else {
    std::cerr << "vantorel: interrupted before the client came\n";
  }

  workflow.reset();
  editor.reset();
  scene_service.reset();
  scene.reset();
  listener.close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::cout << "Useage: program <width> <height> <scene_path> <data_dir> <tmp_dir>" << std::endl;
    return 0;
  }
  std::signal(SIGPIPE, SIG_IGN);
  install_signal_handlers();  // before anything is made, so that a signal always ends in order
  vantorel::StreamLogSink log(std::cout);
  try {
    const std::vector<std::string> args(argv + 1, argv + 6);
    serve(vantorel::host::read_settings(args, vantorel::SceneFile::max_file_bytes), log);
    log.line("vantorel exit!");
  } catch (const std::exception& e) {
    std::cerr << "vantorel: start-up failed\n  error: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
