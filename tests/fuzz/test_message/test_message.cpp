// The test message a test daemon reads first: program type, name length and
// the test name with its NUL. A message that reads packs back to the same
// bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Norv_collab_test_c.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInput) return -1;
  const char* message = reinterpret_cast<const char*>(data);
  int type = 0;
  std::string name;
  if (!Norv_collab_test_c::unpackTestMessage(message, static_cast<int>(size), type, name)) return 0;
  const std::vector<char> again = Norv_collab_test_c::packTestMessage(type, name.c_str());
  if (again != std::vector<char>(message, message + size)) __builtin_trap();
  return 0;
}
