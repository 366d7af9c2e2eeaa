// A test logger reading the messages its test daemon sends (the framed
// result messages and any others) and handing each to the bandwidth test's
// callbacks, as runscribe does.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Norv_tpmeter_c.h"
#include "fuzz_support.h"
#include "test_object_links.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInput) return -1;
  fuzz::SocketPair link;
  if (!link.deliver(data, size)) return 0;
  fuzz::LinkedTest<Norv_tpmeter_c> test;
  test.useDaemonLink(link.takeNear());
  // Each poll takes one message (or finds the end); a message of fewer than
  // 4 bytes is dropped and also answers EMPTY, so poll until the link is down.
  for (size_t polls = 0; polls <= size / 4 + 2; ++polls) {
    const int code = test.listenToDaemon();
    if (code == Norv_collab_test_c::TEST_RESULTS) {
      double x = NAN, y = NAN;
      test.getNewPoint(x, y);
    }
    if (code == Norv_collab_test_c::EMPTY && !test.isDaemonConnected()) break;
  }
  return 0;
}
