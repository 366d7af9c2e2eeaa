#ifndef GRAPHLINK_ENV_H
#define GRAPHLINK_ENV_H

#include <cstdint>
#include <string>

namespace graphlinktest {

// Bytes as the toolkit's packer writes them: int32 big-endian; texts with
// or without their NUL, or as an int32 length and the bytes.
struct Wire {
  std::string bytes;
  Wire& i(int32_t v);
  Wire& nulText(const std::string& s);  // the text and one 0 byte
  Wire& text(const std::string& s);     // int32 length, then the bytes
  Wire& raw(const std::string& s);
};

// One record of the MIB description table (".data").
std::string mibRecord(const std::string& name, const std::string& oid, const std::string& syntax = "Counter");

std::string readFile(const std::string& path);
// Waits up to timeoutMs for `path` to exist.
bool waitForFile(const std::string& path, int timeoutMs);
void writeExecutable(const std::string& path, const std::string& content);

}  // namespace graphlinktest

#endif
