#ifndef GRAPHLINK_ENV_H
#define GRAPHLINK_ENV_H

#include <cstdint>
#include <string>

namespace graphlinktest {

// Moves this process, and every process it starts later, into a network
// namespace of its own with only a loopback interface. The real programs use
// fixed ports (the per-host server, the remote-call port, the port
// counter's range); inside a private namespace they meet no other test.
// Must run while the process has a single thread. False with `error` set
// when the system does not allow it.
bool enterPrivateNetwork(std::string& error);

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
