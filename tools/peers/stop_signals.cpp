/*
 * Installs one-shot handlers: SA_RESETHAND restores the default action after the first signal, and
 * without SA_RESTART a blocked accept fails with EINTR.
 */
#include "peers/stop_signals.h"

#include <csignal>

namespace vantorel::peers {

void install_stop_handlers(void (*on_stop)(int)) {
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace vantorel::peers
