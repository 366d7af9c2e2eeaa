// The guard that every test runs under, through a real CTest: a keyhub that
// a test started is gone after the test, when the test hung until CTest
// killed it at its time-out, when the test crashed, and when CTest itself
// was killed while the test ran.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "norv_child_process.h"
#include "norv_poll.h"
#include "norv_temp_dir.h"

namespace {

// Running, as opposed to ended (and perhaps not yet reaped).
bool alive(pid_t pid) { return !norvtest::processEnded(pid); }

pid_t readPid(const std::string& file) {
  std::ifstream in(file);
  long pid = 0;
  return in >> pid ? static_cast<pid_t>(pid) : 0;
}

TEST(TestGuard, ServersStartedByATestEndWithIt) {
  struct Case {
    const char* what;
    const char* mode;
    bool killCtest;
  };
  const Case cases[] = {
      {"the test hangs until its time-out", "hang", false},
      {"the test crashes", "crash", false},
      {"CTest is killed while the test runs", "hang", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    norvtest::TempDir dir("norv-guard");
    ASSERT_FALSE(dir.path.empty());
    const std::string pidFile = dir.path + "/keyhub.pid";
    {
      std::ofstream tests(dir.path + "/CTestTestfile.cmake");
      tests << "add_test(guarded \"" << TEST_GUARD << "\" \"" << SERVER_STARTER << "\" " << c.mode << " \"" << pidFile
            << "\")\nset_tests_properties(guarded PROPERTIES TIMEOUT 3)\n";
    }
    norvtest::ChildProcess ctest;
    ASSERT_TRUE(ctest.start({CTEST_COMMAND, "--test-dir", dir.path}));
    pid_t keyhub = 0;
    ASSERT_TRUE(norvtest::pollUntil([&] { return (keyhub = readPid(pidFile)) > 0; }, 30000));
    ASSERT_TRUE(alive(keyhub));
    std::ofstream(pidFile + ".crash").close();  // a crashing test crashes now
    if (c.killCtest)
      ctest.kill();
    else
      EXPECT_NE(ctest.wait(60000), 0) << "the test fails";
    EXPECT_TRUE(norvtest::pollUntil([&] { return !alive(keyhub); }, 10000)) << "keyhub " << keyhub << " outlived its test";
    if (alive(keyhub)) kill(keyhub, SIGKILL);
  }
}

}  // namespace
