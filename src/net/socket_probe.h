#pragma once
// Whether a process listens on a Unix socket file, asked before a socket path is taken over.
#include <filesystem>

namespace vantorel::net {

// Whether a process listens on the socket file at `path`: found in the kernel's list of listening
// sockets without connecting, else by a connection attempt (which a listener may take as a
// client: a server that serves one client only would then end, so ask only where no such server
// can be). False when nothing is there, for a file that is not a socket, and for a stale socket
// file that nobody answers on. Throws std::runtime_error naming the path when it cannot tell.
bool listens_at(const std::filesystem::path& path);

}  // namespace vantorel::net
