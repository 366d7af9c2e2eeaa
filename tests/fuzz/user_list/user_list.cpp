// The user list the connection window reads from the session server. A
// list that reads is checked against the packer: packed again it reads back
// the same names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Norv_collab_connect_c.h"
#include "Norv_recordReader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInput) return -1;
  std::vector<std::string> names;
  if (!Norv_collab_connect_c::parseUserList(reinterpret_cast<const char*>(data), static_cast<int>(size), names))
    return 0;
  if (static_cast<int>(names.size()) > Norv_collab_connect_c::MAX_LIST_SLOTS) __builtin_trap();
  const std::vector<char> packed = norvPackTextList(names, 1);
  std::vector<std::string> again;
  if (!Norv_collab_connect_c::parseUserList(packed.data(), static_cast<int>(packed.size()), again) || again != names)
    __builtin_trap();
  return 0;
}
