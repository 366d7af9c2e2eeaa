// The display harness (with-xvfb.sh) around X servers that misbehave at
// their start or their end: a stand-in named Xvfb comes first on PATH,
// because these faults are races that the real server shows once in hundreds
// of runs. And the real Xvfb in network namespaces of their own (test hosts).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "norv_child_process.h"
#include "norv_temp_dir.h"
#include "norv_test_paths.h"

namespace {

namespace fs = std::filesystem;

// Stands in for Xvfb; FAKE_XVFB says how it behaves. Each server started
// appends its process id to `pids` beside it and reports its display number
// on the descriptor given by -displayfd (its second argument).
constexpr char kFakeServer[] = R"(#!/bin/bash
fd=$2
here=$(dirname "$0")
echo $$ >>"$here/pids"
nth=$(wc -l <"$here/pids")
case "$FAKE_XVFB" in
  misses-a-stop)
    asked=0
    trap 'asked=$((asked + 1)); if [ $asked -ge 2 ]; then exit 0; fi' TERM
    echo 42 >&"$fd" ;;
  never-stops)
    trap '' TERM
    echo 42 >&"$fd" ;;
  reports-in-two-pieces)
    printf 1 >&"$fd"; sleep 0.5; printf '7\n' >&"$fd" ;;
  first-reports-when-stopped)
    if [ "$nth" -eq 1 ]; then trap 'echo 77 >&"$fd"; exit 0' TERM; else echo 78 >&"$fd"; fi ;;
esac
while :; do sleep 0.05; done
)";

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

std::vector<pid_t> serversStarted(const fs::path& dir) {
  std::ifstream in(dir / "pids");
  std::vector<pid_t> pids;
  for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

class XvfbHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp.path.empty());
    dir = tmp.path;
    {
      std::ofstream server(dir / "Xvfb");
      server << kFakeServer;
    }
    fs::permissions(dir / "Xvfb", fs::perms::owner_all);
    oldPath = getenv("PATH");
    setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    unsetenv("FAKE_XVFB");
    endServers();
  }

  // Runs a command under the harness with the stand-in behaving as `how`;
  // the harness's exit status, or -1 when it had not ended within limitSec.
  int runHarness(const char* how, const std::string& command, int limitSec) {
    setenv("FAKE_XVFB", how, 1);
    norvtest::ChildProcess harness;
    if (!harness.start({norvtest::sourceDir() + "/tests/harness/with-xvfb.sh", "/bin/sh", "-c", command}, false))
      return -2;
    return harness.wait(limitSec * 1000);
  }

  // Kills the stand-ins that are left (when the harness failed to), and
  // forgets them.
  void endServers() {
    for (pid_t pid : serversStarted(dir))
      if (alive(pid)) kill(pid, SIGKILL);
    std::error_code ignored;
    fs::remove(dir / "pids", ignored);
  }

  norvtest::TempDir tmp{"norv-xvfbharness"};
  fs::path dir;
  std::string oldPath;
};

TEST_F(XvfbHarnessTest, AServerThatMissesItsStopSignalOrIgnoresItEndsAndTheHarnessWithIt) {
  struct Case {
    const char* how;
    int limitSec;
  };
  // A server that ignores the signal is killed after the harness's grace of
  // ten seconds.
  for (const Case& c : {Case{"misses-a-stop", 5}, Case{"never-stops", 20}}) {
    SCOPED_TRACE(c.how);
    EXPECT_EQ(runHarness(c.how, "true", c.limitSec), 0);
    const std::vector<pid_t> servers = serversStarted(dir);
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_FALSE(alive(servers[0])) << "the X server outlived the harness";
    endServers();
  }
}

TEST_F(XvfbHarnessTest, TheCommandGetsTheDisplayNumberThatItsServerReported) {
  struct Case {
    const char* how;
    const char* display;
    size_t servers;
  };
  const Case cases[] = {
      // The number arrives in two writes (as a reader that was held up can
      // see it): 17, not its last digit, another server's display.
      {"reports-in-two-pieces", ":17", 1},
      // The first server reports nothing until the harness gives up on it
      // and stops it; the second reports at once.
      {"first-reports-when-stopped", ":78", 2},
  };
  const std::string seen = (dir / "display").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    std::error_code ignored;
    fs::remove(seen, ignored);
    EXPECT_EQ(runHarness(c.how, "echo \"$DISPLAY\" >'" + seen + "'", 30), 0);
    std::ifstream in(seen);
    std::string display;
    std::getline(in, display);
    EXPECT_EQ(display, c.display);
    EXPECT_EQ(serversStarted(dir).size(), c.servers);
    endServers();
  }
}

// Servers in namespaces of their own cannot see each other's sockets; had
// they the same display number, they would also compile their keymaps into
// one file and spoil each other's. Each gets a number of its own, and each
// takes clients.
TEST(XvfbInNamespaces, ServersStartedTogetherGetDisplayNumbersOfTheirOwnAndServe) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs root for network namespaces";
  const norvtest::TempDir tmp("norv-xvfbns");
  ASSERT_FALSE(tmp.path.empty());
  const fs::path dir = tmp.path;
  constexpr int kServers = 4;
  std::vector<norvtest::ChildProcess> hosts(kServers);
  for (int i = 0; i < kServers; ++i) {
    const std::string seen = (dir / std::to_string(i)).string();
    ASSERT_TRUE(hosts[i].start({"/usr/bin/unshare", "--net", "--", norvtest::sourceDir() + "/tests/harness/with-xvfb.sh",
                                "--abstract-only", "/bin/sh", "-c",
                                "xdpyinfo >/dev/null && echo \"$DISPLAY\" >'" + seen + "' && sleep 1"},
                               false));
  }
  std::vector<std::string> displays;
  for (int i = 0; i < kServers; ++i) {
    EXPECT_EQ(hosts[i].wait(60000), 0) << "host " << i;
    std::ifstream in(dir / std::to_string(i));
    std::string display;
    std::getline(in, display);
    EXPECT_GE(display.size(), 5u) << "host " << i << " got display '" << display << "', not one from :1000 up";
    for (const std::string& other : displays) EXPECT_NE(display, other);
    displays.push_back(display);
  }
}

}  // namespace
