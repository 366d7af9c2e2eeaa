// The bandwidth test's logger side reading one result record (TEST_RESULTS,
// bandwidth, time stamp) into a graph point.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Norv_tpmeter_c.h"
#include "fuzz_support.h"

namespace {

// The logger's test object, handed a message as listenToDaemon hands it.
struct LoggerTest : Norv_tpmeter_c {
  void deliver(const uint8_t* data, size_t size) {
    std::vector<char> message(data, data + size);
    message.push_back(0);
    lastMessageSize = static_cast<int>(size);
    logCallback(this, message.data());
    lastMessageSize = 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInput) return -1;
  static LoggerTest* test = new LoggerTest;
  test->deliver(data, size);
  double x = NAN, y = NAN;
  test->getNewPoint(x, y);
  return 0;
}
