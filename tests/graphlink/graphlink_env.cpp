#include "graphlink_env.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace graphlinktest {

namespace {

bool writeProcFile(const std::string& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  return ok;
}

bool loopbackUp(std::string& error) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
  if (ok) {
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
  }
  if (!ok) error = std::string("loopback cannot be brought up: ") + std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace

bool enterPrivateNetwork(std::string& error) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNET) != 0) {
      error = std::string("unshare: ") + std::strerror(errno);
      return false;
    }
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      error = std::string("unshare: ") + std::strerror(errno);
      return false;
    }
    writeProcFile("/proc/self/setgroups", "deny");
    if (!writeProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !writeProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
      error = "cannot map the user into its namespace";
      return false;
    }
  }
  return loopbackUp(error);
}

Wire& Wire::i(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((u >> shift) & 0xff));
  return *this;
}

Wire& Wire::nulText(const std::string& s) {
  bytes += s;
  bytes.push_back('\0');
  return *this;
}

Wire& Wire::text(const std::string& s) {
  i(static_cast<int32_t>(s.size()));
  bytes += s;
  return *this;
}

Wire& Wire::raw(const std::string& s) {
  bytes += s;
  return *this;
}

std::string mibRecord(const std::string& name, const std::string& oid, const std::string& syntax) {
  return "----\n" + name + "\n" + oid + "\ninterfaces\nread-only\n" + syntax + "\nmandatory\nthe description\n";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool waitForFile(const std::string& path, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (::access(path.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void writeExecutable(const std::string& path, const std::string& content) {
  {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  ::chmod(path.c_str(), 0755);
}

}  // namespace graphlinktest
