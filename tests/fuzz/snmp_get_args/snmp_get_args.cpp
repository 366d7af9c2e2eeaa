// The SNMP query daemon's handler of an SNMP_GET call reading its
// arguments (agent host, community, object identifier), with whatever GET
// they lead to. It runs in a network namespace of its own, where every agent
// is out of reach at once: nothing leaves the process and no poll waits.
// Every call must get a well-formed reply.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Norv_snmpQueryDaemon_c.h"
#include "fuzz_support.h"

using Daemon = Norv_snmpQueryDaemon_c;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInput) return -1;
  // The arguments as the remote-call manager hands them over: a 0 after them.
  std::vector<char> args(data, data + size);
  args.push_back(0);
  char* reply = nullptr;
  int replyLength = 0;
  Daemon::snmpGet(args.data(), static_cast<int>(size), &reply, &replyLength);
  const bool wellFormed = reply && replyLength >= 12 &&
                          fuzz::intAt(reinterpret_cast<uint8_t*>(reply) + 8) == replyLength - 12 &&
                          fuzz::intAt(reinterpret_cast<uint8_t*>(reply)) >= Daemon::VALID &&
                          fuzz::intAt(reinterpret_cast<uint8_t*>(reply)) <= Daemon::QUERY_FAILED;
  delete[] reply;
  if (!wellFormed) __builtin_trap();
  return 0;
}
