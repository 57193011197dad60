#pragma once
// How the example peers stop: SIGINT or SIGTERM asks once, politely; the same signal again ends
// the peer at once.

namespace vantorel::peers {

// Makes SIGINT and SIGTERM call `on_stop` (which should only record the request) and then fall
// back to their default action, so that a second signal ends the peer even in the middle of an
// exchange or a computation. The handlers do not restart system calls: a waiting accept returns.
// SIGPIPE is ignored, so that a write to a vanished reader fails with an error.
void install_stop_handlers(void (*on_stop)(int));

}  // namespace vantorel::peers
