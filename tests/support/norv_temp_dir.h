#ifndef NORV_TEMP_DIR_H
#define NORV_TEMP_DIR_H

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace norvtest {

// A private directory under /tmp, removed with all it holds when the object
// goes. `path` is empty when it could not be made.
struct TempDir {
  explicit TempDir(const std::string& label = "norv") {
    std::string pattern = "/tmp/" + label + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path;
};

}  // namespace norvtest

#endif
