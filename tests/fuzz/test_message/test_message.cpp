// The messages a test daemon reads from a logger before a test: the test
// message (program type, name length and the test name with its NUL) and
// the window message (its code and the window path with its NUL). A message
// that reads packs back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Norv_collab_test_c.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInput) return -1;
  const char* message = reinterpret_cast<const char*>(data);
  const std::vector<char> bytes(message, message + size);
  int type = 0;
  std::string name;
  if (Norv_collab_test_c::unpackTestMessage(message, static_cast<int>(size), type, name) &&
      Norv_collab_test_c::packTestMessage(type, name.c_str()) != bytes)
    __builtin_trap();
  std::string path;
  if (Norv_collab_test_c::unpackWindowMessage(message, static_cast<int>(size), path) &&
      Norv_collab_test_c::packWindowMessage(path.c_str()) != bytes)
    __builtin_trap();
  return 0;
}
