#ifndef NORV_FUZZ_SUPPORT_H
#define NORV_FUZZ_SUPPORT_H

// Helpers shared by the fuzz targets.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Inputs larger than this are skipped: every input must fit a socket's
// buffer at once, so that feeding it never blocks.
constexpr size_t kMaxInput = 64 * 1024;

// A connected pair of stream sockets (close-on-exec). The code under test
// reads `near`; the target writes the input into `far`. Both ends are
// closed by the destructor.
class SocketPair {
 public:
  SocketPair();
  ~SocketPair();
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  bool ok() const { return near_ >= 0; }
  // Hands the near end to its new owner, which closes it.
  int takeNear();
  int farEnd() const { return far_; }
  // Writes all of data into the far end; false when it does not fit.
  bool send(const uint8_t* data, size_t size);
  // Shuts the far end for writing: the reader sees end-of-stream after
  // what was sent.
  void endInput();
  // send, then endInput: the near end reads data, then end-of-stream.
  // False when the pair could not be made or data does not fit.
  bool deliver(const uint8_t* data, size_t size);
  // Reads and drops whatever the code under test wrote to the far end.
  void drain();

 private:
  int near_ = -1;
  int far_ = -1;
};

// Moves this process into a network namespace of its own, where the only
// interface is a loopback that is down: nothing sent leaves the process,
// name look-ups and connects fail at once, and no other process meets its
// listeners. Ends the process with a message when no namespace can be made
// (it needs root or user namespaces). Targets linked with
// norv_fuzz_private_network do this before their first input.
void enterPrivateNetwork();

// A big-endian int32 at data.
int32_t intAt(const uint8_t* data);

}  // namespace fuzz

#endif
