#ifndef GRAPHLINK_ENV_H
#define GRAPHLINK_ENV_H

#include <string>

#include "norv_files.h"

namespace graphlinktest {

// One record of the MIB description table (".data").
std::string mibRecord(const std::string& name, const std::string& oid, const std::string& syntax = "Counter");

// Waits up to timeoutMs for `path` to exist.
bool waitForFile(const std::string& path, int timeoutMs);
void writeExecutable(const std::string& path, const std::string& content);

}  // namespace graphlinktest

#endif
