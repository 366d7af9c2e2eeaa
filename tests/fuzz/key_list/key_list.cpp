// The key list (KEYLIST) a late viewer reads to catch up, and the one the
// per-host client reads at start: each names the keys to fetch. The first
// input byte picks the client.
#include <cstddef>
#include <cstdint>

#include "Norv_collab_eventDB_c.h"
#include "Norv_internalControl_c.h"
#include "fuzz_support.h"

namespace {

constexpr char kKeyList[] = "KEYLIST";

template <typename Client>
void catchUp(Client& client, const char* path, const char* record, int size) {
  client.put(path, kKeyList, record, size);
  Client::getAllKeys(nullptr, &client);
  if (client.getKeyListSize() != (size > 0 ? size : 0)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > fuzz::kMaxInput) return -1;
  const char* record = reinterpret_cast<const char*>(data + 1);
  const int recordSize = static_cast<int>(size - 1);
  if (data[0] & 1) {
    Norv_internalClient_c client(0);
    catchUp(client, Norv_internalClient_c::DEFAULT_PATH, record, recordSize);
  } else {
    Norv_collab_eventDBclient_c client(0);
    client.setPath("norv/window_1");
    client.setNoWidgets(4);
    client.manage("_control", nullptr, Norv_eventHandler_c::CONTROL_TYPE, 0, nullptr, nullptr);
    catchUp(client, "norv/window_1", record, recordSize);
  }
  return 0;
}
