// The parameter block a test daemon reads after a test message: its words,
// then the bandwidth test's check that they are the argument vector a
// bandwidth-test window builds (the daemon runs nothing else). A block that
// reads packs back to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Norv_collab_test_c.h"
#include "Norv_tpmeter_c.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInput) return -1;
  const char* block = reinterpret_cast<const char*>(data);
  std::vector<std::string> words;
  if (!Norv_collab_test_c::unpackParameterBlock(block, static_cast<int>(size), words)) return 0;
  // The daemon hands the words on as C strings: each ends at its first NUL.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  const bool plainWords =
      std::none_of(words.begin(), words.end(), [](const std::string& w) { return w.find('\0') != std::string::npos; });
  if (plainWords && Norv_collab_test_c::packParameterBlock(static_cast<int>(words.size()), argv.data()) !=
                        std::vector<char>(block, block + size))
    __builtin_trap();
  std::string why;
  Norv_tpmeter_c::isWindowArgumentVector(static_cast<int>(words.size()), argv.data(), why);
  return 0;
}
