/*
 * Builds what the link tests need on disk: the text of one MIB record, a bounded wait for a file,
 * and a file made ready to run.
 */
#include "graphlink_env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "norv_poll.h"

namespace graphlinktest {

std::string mibRecord(const std::string& name, const std::string& oid, const std::string& syntax) {
  return "----\n" + name + "\n" + oid + "\ninterfaces\nread-only\n" + syntax + "\nmandatory\nthe description\n";
}

bool waitForFile(const std::string& path, int timeoutMs) {
  return norvtest::pollUntil([&] { return ::access(path.c_str(), F_OK) == 0; }, timeoutMs);
}

void writeExecutable(const std::string& path, const std::string& content) {
  {
    // The block ends the stream's life, so the content is written out and closed before anyone can
    // start the file.
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  ::chmod(path.c_str(), 0755);
}

}  // namespace graphlinktest
