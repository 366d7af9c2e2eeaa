#ifndef NORV_TEST_PATHS_H
#define NORV_TEST_PATHS_H

#include <string>

namespace norvtest {

// The installation directory laid out by this build (programs, CONFIG/, DSO/).
inline std::string buildHome() { return NORV_TEST_BUILD_HOME; }
inline std::string sourceDir() { return NORV_TEST_SOURCE_DIR; }
inline std::string binaryDir() { return NORV_TEST_BINARY_DIR; }
inline std::string program(const std::string& name) { return buildHome() + "/" + name; }

}  // namespace norvtest

#endif
