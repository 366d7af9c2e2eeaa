// The event record windows relay through the per-host store (a time stamp
// and a text with its NUL), as the per-host key table reads it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Norv_internalControl_c.h"
#include "Norv_sharedInterface_c.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInput) return -1;
  Norv_internalListener_c table;
  table.setNoWidgets(2);
  table.manage(Norv_sharedInterface_c::DEFAULT_EVENT, nullptr, Norv_eventHandler_c::SELF, 0, 0, nullptr, nullptr);
  Norv_sharedInterface_c window;
  table.triggerThisUI(&window);
  // The value as the client hands it over: its bytes and a 0 after them.
  std::string value(reinterpret_cast<const char*>(data), size);
  table.handleKey(nullptr, table.findSlot(Norv_sharedInterface_c::DEFAULT_EVENT), &value[0], static_cast<int>(size));
  return 0;
}
