// The remote-call manager reading a request message (call name and
// arguments), naming the agent it shares the workers by (in the serving
// process) and answering it with the SNMP query daemon's real SNMP_GET
// handler. It runs in a network namespace of its own, where every agent is
// out of reach at once: nothing leaves the process and no poll waits. Every
// request must get a well-formed reply.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Norv_snmpQueryDaemon_c.h"
#include "TESSRAnet_rpcManager_c.h"
#include "fuzz_support.h"

namespace {

TESSRAnet_rpcManager_c& manager() {
  static TESSRAnet_rpcManager_c* m = [] {
    auto* made = new TESSRAnet_rpcManager_c;
    made->manage("SNMP_GET", Norv_snmpQueryDaemon_c::snmpGet, Norv_snmpQueryDaemon_c::agentOf);
    return made;
  }();
  return *m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInput) return -1;
  const std::string key = manager().shareKeyOf(reinterpret_cast<const char*>(data), static_cast<int>(size));
  if (!key.empty() && key.compare(0, 9, std::string("SNMP_GET\0", 9)) != 0) __builtin_trap();
  const std::string reply = manager().answer(reinterpret_cast<const char*>(data), static_cast<int>(size));
  // The frame's length, then status, handler result, answer length, answer.
  const auto* bytes = reinterpret_cast<const uint8_t*>(reply.data());
  const int length = static_cast<int>(reply.size());
  if (length < 16 || fuzz::intAt(bytes) != length - 4 || fuzz::intAt(bytes + 12) != length - 16) __builtin_trap();
  return 0;
}
