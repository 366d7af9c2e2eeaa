/*
 * Feeds fuzz input to code that reads a socket, and cuts the process off from the host's network.
 * An input can be written whole into the far end and ended before the reader starts on the near
 * end, so one thread is enough. A descriptor of -1 means that end is not held, and the destructor
 * skips it.
 */
#include "fuzz_support.h"

#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

SocketPair::SocketPair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  near_ = fds[0];
  far_ = fds[1];
}

SocketPair::~SocketPair() {
  if (near_ >= 0) close(near_);
  if (far_ >= 0) close(far_);
}

int SocketPair::takeNear() {
  const int fd = near_;
  near_ = -1;
  return fd;
}

bool SocketPair::send(const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    // With MSG_DONTWAIT a full buffer gives false instead of a hang; MSG_NOSIGNAL turns a closed
    // peer into an error, not SIGPIPE.
    ssize_t n = ::send(far_, data + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void SocketPair::endInput() { shutdown(far_, SHUT_WR); }

bool SocketPair::deliver(const uint8_t* data, size_t size) {
  if (!ok() || !send(data, size)) return false;
  endInput();
  return true;
}

void SocketPair::drain() {
  char scratch[65536];
  while (recv(far_, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
  }
}

void enterPrivateNetwork() {
  if (unshare(CLONE_NEWNET) == 0) return;
  // Saved because the second unshare overwrites errno.
  const int asRoot = errno;
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) return;
  std::fprintf(stderr,
               "fuzz: this target needs a network namespace of its own (as root: %s; as a user: %s)\n",
               std::strerror(asRoot), std::strerror(errno));
  std::exit(2);
}

int32_t intAt(const uint8_t* data) {
  // Bytes 00 00 01 02 give 258; FF FF FF FE gives -2 once the bits are copied.
  const uint32_t u = (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3];
  int32_t value;
  std::memcpy(&value, &u, sizeof value);
  return value;
}

}  // namespace fuzz
