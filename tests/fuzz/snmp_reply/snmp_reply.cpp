// The SNMP query client (window and graph program) reading an SNMP_GET
// reply: status, counter and answer text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Norv_manage_queryMIB_c.h"
#include "Norv_snmpQueryDaemon_c.h"
#include "fuzz_support.h"

namespace {

Norv_snmpQueryClient_c& client() {
  // Built on the first call and never deleted, so one client serves every input and no destructor
  // runs at exit.
  static Norv_snmpQueryClient_c* c = new Norv_snmpQueryClient_c;
  return *c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInput) return -1;
  Norv_snmpObject_c object;
  // A marker: finding it intact after the call shows that readReply stored no answer.
  object.objectValue = "before";
  const int status = client().readReply(reinterpret_cast<const char*>(data), static_cast<int>(size), object);
  const bool unchanged = object.objectValue == "before";
  // Tested first because the later branches read a four-byte status from data.
  if (size < 4) {
    if (status != Norv_snmpQueryClient_c::DAEMON_NOT_RUNNING || !unchanged) __builtin_trap();
  } else if (fuzz::intAt(data) != Norv_snmpQueryDaemon_c::VALID) {
    if (status != fuzz::intAt(data) || unchanged) __builtin_trap();
  } else if (status == Norv_snmpQueryDaemon_c::VALID) {
    // Twelve header bytes and then the text, with nothing left over: a 5-character value needs
    // exactly 17 bytes.
    if (size != 12 + object.objectValue.size()) __builtin_trap();
  } else if (status != Norv_snmpQueryClient_c::DAEMON_NOT_RUNNING || !unchanged) {
    __builtin_trap();
  }
  return 0;
}
