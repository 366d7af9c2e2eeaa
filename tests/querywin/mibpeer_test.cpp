// mibpeer as a program, run in network and PID namespaces of its own where
// a keyhub plays the per-host server on its real port (the program reads no
// test setting). Without a path it prints the daemon host and then the
// usage, and ends with status 1; with one it opens its window on the test's
// display and ends with status 0 once the window is closed.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "norv_child_process.h"
#include "norv_test_paths.h"

namespace {

constexpr char kUnshare[] = "/usr/bin/unshare";

// argv that runs mibpeer with `args` on a host of its own: loopback up and
// a keyhub on the per-host port; when mibpeer ends, the namespace ends.
std::vector<std::string> onOwnHost(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kUnshare,
                                   "--net",
                                   "--pid",
                                   "--fork",
                                   "--kill-child",
                                   "--",
                                   "/bin/sh",
                                   "-c",
                                   "/usr/sbin/ip link set lo up || exit 90\n"
                                   "\"$0\" --port 13727 >/dev/null 2>&1 &\n"
                                   "exec \"$@\"",
                                   norvtest::program("keyhub"),
                                   norvtest::program("mibpeer")};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

bool namespacesWork() {
  norvtest::ChildProcess probe;
  return probe.start({kUnshare, "--net", "--pid", "--fork", "--", "/bin/true"}, false) && probe.wait(10000) == 0;
}

std::vector<std::string> allLines(norvtest::ChildProcess& child) {
  std::vector<std::string> out;
  std::string line;
  while (child.readLine(&line, 20000)) out.push_back(line);
  return out;
}

int indexOf(const std::vector<std::string>& lines, const std::string& text) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == text) return static_cast<int>(i);
  return -1;
}

// The first line a program prints, or "".
std::string firstLineOf(const std::vector<std::string>& argv) {
  norvtest::ChildProcess child;
  if (!child.start(argv)) return "";
  std::string line;
  if (!child.readLine(&line, 10000)) line.clear();
  child.wait(10000);
  return line;
}

class MibpeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!namespacesWork()) GTEST_SKIP() << "network namespaces are not available here";
  }
};

TEST_F(MibpeerTest, WithoutAPathItPrintsTheDaemonHostThenTheUsageAndEndsWithStatusOne) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{""}}) {
    SCOPED_TRACE(args.empty() ? "no argument" : "an empty path");
    norvtest::ChildProcess peer;
    ASSERT_TRUE(peer.start(onOwnHost(args)));
    const std::vector<std::string> lines = allLines(peer);
    EXPECT_EQ(peer.wait(20000), 1);
    const int daemonLine = indexOf(lines, "The Norv daemon host is localhost");
    const int usageLine = indexOf(lines, "Usage: mibpeer <pathname>");
    EXPECT_GE(daemonLine, 0);
    EXPECT_GT(usageLine, daemonLine);
  }
}

TEST_F(MibpeerTest, WithAPathItOpensItsWindowAndEndsWhenItIsClosed) {
  norvtest::ChildProcess peer;
  // A second argument is ignored.
  ASSERT_TRUE(peer.start(onOwnHost({"other-host_snmp_query_3", "ignored"})));
  std::string window;
  for (int i = 0; i < 200 && window.empty(); ++i) {
    window = firstLineOf({"/usr/bin/xdotool", "search", "--name", "^Norv SNMP Query$"});
    if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(window.empty()) << "no window titled \"Norv SNMP Query\" appeared";
  EXPECT_TRUE(peer.running());
  firstLineOf({"/usr/bin/xdotool", "keydown", "--window", window, "Escape"});
  const std::vector<std::string> lines = allLines(peer);
  EXPECT_EQ(peer.wait(20000), 0);
  EXPECT_GE(indexOf(lines, "The Norv daemon host is localhost"), 0);
  EXPECT_EQ(indexOf(lines, "Usage: mibpeer <pathname>"), -1);
}

}  // namespace
