// A test logger (runscribe) reading the stream from its test window: the
// stream header, title, path, log name, host and parameters, then the
// commands and further streams that may follow. It runs in a network
// namespace of its own, so forwarding a test to the daemon host the stream
// names fails at once instead of reaching out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Norv_collab_test_c.h"
#include "fuzz_support.h"
#include "test_object_links.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInput) return -1;
  fuzz::SocketPair link;
  if (!link.deliver(data, size)) return 0;
  fuzz::LinkedTest<Norv_collab_test_c> test;
  test.useWindowLink(link.takeNear());
  std::string name = "Tpmeter";
  if (test.establishControl(0, &name[0]) == Norv_collab_test_c::FAILED_STREAM) return 0;
  for (size_t polls = 0; polls <= size / 4; ++polls) {
    const int command = test.readUserCommand();
    if (command == 0 || command == Norv_collab_test_c::WINDOW_CLOSED) break;
  }
  return 0;
}
