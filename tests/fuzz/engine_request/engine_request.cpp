// The tpserver side's checks of a 256-byte test request, as it arrives
// (network byte order). A shorter input is the start of a request whose
// other bytes are 0.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tplib.h"
#include "tptest_sock.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(kMessageBytes)) return -1;
  tpmeter_request_struct request;
  std::memset(&request, 0, sizeof request);
  std::memcpy(&request, data, size);
  auto* words = reinterpret_cast<uint32_t*>(&request);
  for (int i = 0; i < kMessageWords; ++i) words[i] = ntohl(words[i]);
  tp_request_acceptable(request);
  return 0;
}
