#include "norv_private_host.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "norv_test_paths.h"

namespace norvtest {

namespace {

constexpr int kDisplayWaitMs = 30000;
constexpr int kStopAsks = 20;
constexpr int kStopAskMs = 500;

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

bool enterPrivateMounts(std::string& error) {
  if (::unshare(CLONE_NEWNS) != 0) {
    error = std::string("unshare mounts: ") + std::strerror(errno);
    return false;
  }
  // Nothing mounted here may reach the mounts of the system.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    error = std::string("private mounts: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool bindOver(const std::string& source, const std::string& target, std::string& error) {
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0) return true;
  error = "cannot lay " + source + " over " + target + ": " + std::strerror(errno);
  return false;
}

void PrivateDisplay::SetUp() {
  if (!inPrivateNetwork_) return;
  if (!server_.start({sourceDir() + "/tests/harness/namespace-xvfb.sh", "-screen", "0", screen_, "-noreset"})) {
    std::fprintf(stderr, "Xvfb: %s\n", server_.error().c_str());
    return;
  }
  std::string display;
  if (!server_.readLine(&display, kDisplayWaitMs) || display.empty()) return;
  ::setenv("DISPLAY", (":" + display).c_str(), 1);
  if (desktop_ == WithWindowManager) startWindowManager();
}

// A test that needs the manager fails on its own checks when it is missing;
// the reason is on standard error.
void PrivateDisplay::startWindowManager() {
  std::string line;
  if (!windowManager_.start({sourceDir() + "/tests/harness/window-manager.sh"}) ||
      !windowManager_.readLine(&line, kDisplayWaitMs) || line != "ready")
    std::fprintf(stderr, "window manager: %s\n", windowManager_.error().empty() ? "not ready" : windowManager_.error().c_str());
}

// Xvfb notes a SIGTERM in a flag that it looks at just before it sleeps; one
// that lands in between waits for the server's next wake-up, its screen-saver
// timer minutes on. So it is asked again until it has ended.
void PrivateDisplay::TearDown() {
  if (windowManager_.running()) windowManager_.terminate();
  for (int ask = 0; ask < kStopAsks && server_.running(); ++ask) {
    ::kill(server_.pid(), SIGTERM);
    server_.wait(kStopAskMs);
  }
  server_.kill();
}

}  // namespace norvtest
