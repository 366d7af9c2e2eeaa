#ifndef NORV_FILES_H
#define NORV_FILES_H

// Whole files as tests write and read them: the bytes exactly as they are.

#include <fstream>
#include <sstream>
#include <string>

namespace norvtest {

// All bytes of the file; "" when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Replaces the file's content with `bytes` (made when missing); false when
// it could not be written.
inline bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace norvtest

#endif
