// The port-counter file ".currentLoggers": range, busy ports, two processes
// at once, and a program that fails to start.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Norv_collab_test_c.h"
#include "Norv_dialog.h"
#include "TESSRAnet_tcpClient_c.h"
#include "TESSRAnet_tcpServer_c.h"
#include "TESSRAtest_hooks.h"
#include "testbase_env.h"

using norvtest::readFile;

namespace {

// These tests drive connectProgramOnCounterPort and judge it by two things: the port it hands back
// and the text it leaves in the counter file. The file holds the next port to try, so after a
// successful take it reads one higher than the port taken. A test seeds the file with setCounter,
// takes ports with take, and compares counter() with the expected text. SetUp puts the capture
// logger in place as runscribe and remaps the counter ports, so failure tests begin by removing
// that program or giving it a name that makes it quit.
class PortCounter : public ::testing::Test {
 protected:
  void SetUp() override {
    home.useCaptureLogger();
    testbase::mapCounterPortsToFreePorts();
  }
  void TearDown() override { TESSRAtest_clearAll(); }

  std::string counterPath() const { return home.file("CONFIG/.currentLoggers"); }
  std::string counter() const { return readFile(counterPath()); }
  void setCounter(const std::string& text) const {
    FILE* f = std::fopen(counterPath().c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  // Takes a port with a program run as runscribe; -1 (and the reason) when
  // none was taken.
  int take(const std::string& name = "plain", std::string* why = nullptr) {
    int port = Norv_collab_test_c::DEFAULT_RUNSCRIBE_PORT;
    std::string error;
    std::unique_ptr<TESSRAnet_tcpClient_c> link(
        Norv_collab_test_c::connectProgramOnCounterPort("runscribe", {name}, port, error));
    if (why) *why = error;
    return link ? port : -1;
  }
  // True when another process can lock the counter file right now.
  bool counterUnlocked() const {
    // fcntl locks belong to a process, so a request from this one would succeed even over a lock
    // it still held itself. A forked child does not inherit the locks and gives an honest answer.
    pid_t child = fork();
    if (child == 0) {
      int fd = open(counterPath().c_str(), O_RDWR);
      // The zeroed l_start and l_len, with SEEK_SET, make the request cover the whole file.
      struct flock request {};
      request.l_type = F_WRLCK;
      request.l_whence = SEEK_SET;
      // F_SETLK fails at once instead of waiting. A counter file that cannot be opened also counts
      // as not unlocked.
      _exit(fd >= 0 && fcntl(fd, F_SETLK, &request) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  testbase::TempHome home;
};

struct CounterCase {
  const char* before;  // null: no file
  int busyPorts;       // ports held from 13329 upward
  int expectedPort;
  // Port taken plus one, even past the range: taking 13349 leaves "13350", which the next start
  // treats as out of range and answers with 13329.
  const char* after;
};

TEST_F(PortCounter, TakesTheStoredPortWithinTheRangeAndSkipsBusyOnes) {
  const CounterCase cases[] = {
      {nullptr, 0, 13329, "13330"},  {"", 0, 13329, "13330"},        {"13349", 0, 13349, "13350"},
      {"13350", 0, 13329, "13330"},  {"13328", 0, 13329, "13330"},   {"13329", 2, 13331, "13332"},
      {"13329999", 0, 13329, "13330"},  // a long hand-edited value leaves no stale digits
      {"junk", 0, 13329, "13330"},
  };
  for (const CounterCase& c : cases) {
    SCOPED_TRACE(c.before ? c.before : "(no file)");
    std::remove(counterPath().c_str());
    if (c.before) setCounter(c.before);
    // The servers must stay alive until take() has run, or their ports would no longer be busy.
    std::vector<std::unique_ptr<TESSRAnet_tcpServer_c>> held;
    for (int i = 0; i < c.busyPorts; ++i) {
      held.push_back(std::make_unique<TESSRAnet_tcpServer_c>());
      ASSERT_EQ(1, held.back()->init(0, "127.0.0.1"));
      // Port 0 lets the system pick a free port; pointing 13329 + i at it makes that counter port
      // busy. With two held, 13329 and 13330 are skipped and 13331 is taken.
      TESSRAtest_mapListenPort(13329 + i, held.back()->getPort());
    }
    EXPECT_EQ(c.expectedPort, take());
    EXPECT_EQ(c.after, counter());
    testbase::mapCounterPortsToFreePorts();
  }
}

TEST_F(PortCounter, AfterTheLastPortTheNextStartIsBackAtTheFirst) {
  setCounter("13349");
  EXPECT_EQ(13349, take());
  EXPECT_EQ(13329, take());
  EXPECT_EQ(13330, take());
  EXPECT_EQ("13331", counter());
}

TEST_F(PortCounter, TwoProcessesStartingAtOnceNeverGetTheSamePort) {
  // Each program waits a second before connecting, so without the lock both
  // processes would read the same stored value.
  int pipeFds[2];
  ASSERT_EQ(0, pipe(pipeFds));
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    pid_t child = fork();
    if (child == 0) {
      int port = take("delay");
      ssize_t n = write(pipeFds[1], &port, sizeof port);
      _exit(n == sizeof port ? 0 : 1);
    }
    children.push_back(child);
  }
  // With the parent's write end closed, a child that dies without writing leads to end of file in
  // the read below, not an endless wait.
  close(pipeFds[1]);
  int ports[2] = {0, 0};
  // Ports arrive in the order the children finish, so the checks use min and max rather than child
  // order.
  for (int& port : ports) ASSERT_EQ(static_cast<ssize_t>(sizeof port), read(pipeFds[0], &port, sizeof port));
  close(pipeFds[0]);
  for (pid_t child : children) waitpid(child, nullptr, 0);
  EXPECT_NE(ports[0], ports[1]);
  EXPECT_GE(std::min(ports[0], ports[1]), 13329);
  EXPECT_EQ(std::to_string(std::max(ports[0], ports[1]) + 1), counter());
}

TEST_F(PortCounter, AProgramThatFailsToStartReleasesTheLockAndIsReported) {
  struct FailCase {
    const char* what;
    std::function<void()> arrange;
    const char* name;
    const char* reason;
  };
  const FailCase cases[] = {
      {"missing", [this] { std::remove(home.file("runscribe").c_str()); }, "plain", "could not start"},
      {"ends at once", [this] { home.useCaptureLogger(); }, "quit", "ended before it connected"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.what);
    setCounter("13335");
    c.arrange();
    std::string why;
    EXPECT_EQ(-1, take(c.name, &why));
    EXPECT_NE(std::string::npos, why.find(c.reason)) << why;
    // A failed start uses up no port: the stored value stays, and the retry below gets 13335
    // itself.
    EXPECT_EQ("13335", counter());
    EXPECT_TRUE(counterUnlocked());
  }
  // The user tries again once the logger is there.
  home.useCaptureLogger();
  EXPECT_EQ(13335, take());
}

TEST_F(PortCounter, AWindowReportsALoggerThatCannotStartAndStartsOneOnTheNextTry) {
  std::vector<std::string> shown;
  norvSetDialogHooks([&](const std::string& text) { shown.push_back(text); }, nullptr);
  std::remove(home.file("runscribe").c_str());
  {
    Norv_collab_test_c window;
    window.initTest("Fixed", "mars", Norv_collab_test_c::NOT_A_SCRIPT, nullptr, 4);
    norvFlushDialogs();
    ASSERT_EQ(1u, shown.size());
    EXPECT_NE(std::string::npos, shown[0].find("could not be started")) << shown[0];
    EXPECT_EQ(0, window.isLoggerConnected());
    EXPECT_TRUE(counterUnlocked());

    home.useCaptureLogger();
    // The same window object tries again, so the failed first attempt must leave it able to start
    // a logger.
    window.initTest("Fixed", "mars", Norv_collab_test_c::NOT_A_SCRIPT, nullptr, 4);
    EXPECT_EQ(1, window.isLoggerConnected());
    EXPECT_EQ(13329, window.getPortToLog());
  }
  norvSetDialogHooks(nullptr, nullptr);
}

}  // namespace
