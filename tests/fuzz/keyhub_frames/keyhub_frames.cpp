// The key/value server's reading of its clients' frames: two clients of a
// fresh server send their bytes (the first two input bytes give the length
// of the first client's part, big-endian, cut to what there is; the second
// client sends the rest); the server reads, stores, answers and forwards
// until both have closed.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "TESSRAdb_server_c.h"
#include "fuzz_support.h"

namespace {

constexpr int kRounds = 4;

bool connectClient(TESSRAdb_server_c& server, fuzz::SocketPair& link, const uint8_t* data, size_t size) {
  return link.ok() && server.addClient(link.takeNear()) == TESSRAdb_server_c::OK && link.send(data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > fuzz::kMaxInput) return -1;
  const size_t split = 2 + std::min<size_t>((size_t(data[0]) << 8) | data[1], size - 2);
  TESSRAdb_server_c server;
  // Every address of the target's own network namespace (none is up).
  if (server.init(0, "0.0.0.0") != TESSRAdb_server_c::OK) return 0;
  fuzz::SocketPair first, second;
  if (!connectClient(server, first, data + 2, split - 2) || !connectClient(server, second, data + split, size - split))
    return 0;
  // Everything sent is read in the first round; the rounds after it flush
  // the answers and forwards.
  for (int round = 0; round < kRounds; ++round) {
    server.processOnce(0);
    first.drain();
    second.drain();
  }
  first.endInput();
  second.endInput();
  for (int round = 0; round < kRounds && server.getNumClients() > 0; ++round) {
    server.processOnce(0);
    first.drain();
    second.drain();
  }
  return 0;
}
