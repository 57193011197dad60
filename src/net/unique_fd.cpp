/*
 * Hands a descriptor from one owner to another, closing whatever the receiver held before.
 */
#include "net/unique_fd.h"

#include <unistd.h>

namespace vantorel::net {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(std::exchange(other.fd_, -1));
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace vantorel::net
