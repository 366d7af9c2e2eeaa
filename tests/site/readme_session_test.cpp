// The README's commands as written (read from it), in a copy of this
// checkout that is a git repository of its own: "bash scripts/run.sh"
// installs what is missing, builds and starts the site, and a whole session
// follows (the performance monitor's Visualize, a bandwidth test with a log
// file in a window opened by the README's command); "bash scripts/run.sh
// status" and "stop" answer as the README says. Afterwards the terminal
// holds only run.sh's own lines, the windows' output is in the run
// directory's log, and git status in the copy shows nothing new.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "norv_child_process.h"
#include "norv_private_host.h"
#include "norv_temp_dir.h"
#include "norv_test_paths.h"
#include "norv_x_window.h"
#include "site_env.h"

namespace {

using namespace sitetest;
namespace fs = std::filesystem;

std::string g_networkError;
// Before main: unshare needs the process to have a single thread.
const bool g_privateNetwork = norvtest::enterPrivateNetwork(g_networkError);
testing::Environment* const g_display =
    testing::AddGlobalTestEnvironment(new norvtest::PrivateDisplay(g_privateNetwork));

constexpr int kBuildMs = 300000;

// The launcher's button 1 and the performance monitor's Visualize; the
// bandwidth-test window's Log file, Start and Kill.
constexpr int kMonitorButtonX = 67, kMonitorButtonY = 88;
constexpr int kVisualizeX = 197, kVisualizeY = 315;

// Runs a command in `dir` through the shell, as typed in a terminal there.
std::string typed(const std::string& dir, const std::string& command, int* status = nullptr) {
  return runToEnd({"/bin/bash", "-c", "cd \"$0\" && " + command, dir}, status);
}

// The lines of the terminal that run.sh itself writes: its messages (most
// indented under a heading), the package check and the build's progress.
bool isRunShLine(const std::string& line) {
  static const char* const kOwn[] = {"install-deps: ", "Building the programs in build/", "[", "  ",
                                     "Starting the Norv services", "Installation directory: ", "In the windows:",
                                     "The windows work in ", "Their output goes to ", "Opening the launcher",
                                     "The services keep running", "The services are no longer running"};
  if (line.empty()) return true;
  for (const char* own : kOwn)
    if (line.rfind(own, 0) == 0) return true;
  return false;
}

// The command of the README's code blocks (lines indented by four blanks,
// a comment after "#" left out) that begins with `start` and holds
// `holding`; "" when there is none.
std::string readmeCommand(const std::string& readme, const std::string& start, const std::string& holding = "") {
  std::istringstream lines(readme);
  for (std::string line; std::getline(lines, line);) {
    const size_t code = line.find_first_not_of(' ');
    if (code == std::string::npos || code < 4) continue;
    std::string command = line.substr(code);
    if (command.rfind(start, 0) != 0 || command.find(holding) == std::string::npos) continue;
    const size_t comment = command.find(" #");
    if (comment != std::string::npos) command.erase(comment);
    while (!command.empty() && command.back() == ' ') command.pop_back();
    return command;
  }
  return "";
}

class ReadmeSession : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_privateNetwork) << g_networkError;
    ASSERT_FALSE(std::string(getenv("DISPLAY") ? getenv("DISPLAY") : "").empty()) << "no private display";
    ASSERT_FALSE(top.empty());
    clone = top + "/norv";
    // The checkout's files as they are now, committed in a repository of
    // their own.
    int status = -1;
    const std::string copied = runToEnd(
        {"/bin/sh", "-c",
         "mkdir \"$1\" && git -C \"$0\" ls-files -co --exclude-standard -z | tar -C \"$0\" --null -T - -cf - | "
         "tar -C \"$1\" -xf - && cd \"$1\" && git init -q && git add -A && "
         "git -c user.name=test -c user.email=test@localhost commit -qm copy",
         norvtest::sourceDir(), clone},
        &status);
    ASSERT_EQ(status, 0) << copied;
    // The build uses as many jobs as it has processors: four on a shared
    // machine.
    cpu_set_t all, four;
    CPU_ZERO(&four);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 4; ++cpu)
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &four);
        ++n;
      }
    ASSERT_EQ(sched_setaffinity(0, sizeof four, &four), 0);
  }
  void TearDown() override {
    if (!clone.empty()) typed(clone, "bash scripts/run.sh stop");
  }
  norvtest::TempDir topDir{"norv-readme"};
  std::string top = topDir.path;
  std::string clone;
};

TEST_F(ReadmeSession, AWholeSessionLeavesTheTerminalToRunShAndTheCheckoutClean) {
  const std::string readme = readFile(clone + "/README.md");
  const std::string setUp = readmeCommand(readme, "bash scripts/run.sh");
  const std::string statusCommand = readmeCommand(readme, "bash scripts/run.sh status");
  const std::string stopCommand = readmeCommand(readme, "bash scripts/run.sh stop");
  const std::string openPanel = readmeCommand(readme, "(cd run/work", "benchpanel");
  ASSERT_EQ(setUp, "bash scripts/run.sh");
  ASSERT_EQ(statusCommand, "bash scripts/run.sh status");
  ASSERT_EQ(stopCommand, "bash scripts/run.sh stop");
  ASSERT_FALSE(openPanel.empty());

  // The set-up, in a terminal of the desktop, in the checkout.
  norvtest::ChildProcess job;
  ASSERT_EQ(chdir(clone.c_str()), 0);
  ASSERT_TRUE(startWithOutput(job, {"/bin/bash", "-c", setUp}));
  std::string said;
  ASSERT_TRUE(waitForOutput(job, "Opening the launcher", said, kBuildMs)) << said;
  const std::string launcher = windowNamed("^Norv$");
  ASSERT_FALSE(launcher.empty()) << said;

  int status = -1;
  const std::string running = typed(clone, statusCommand, &status);
  EXPECT_EQ(status, 0) << running;
  EXPECT_EQ(running.find("not running"), std::string::npos) << running;

  // The performance monitor's Visualize writes norv.config and empties its
  // log file in the working directory, and starts the visualiser.
  click(launcher, kMonitorButtonX, kMonitorButtonY);
  const std::string monitor = windowNamed("^Norv Application Performance Monitoring $");
  ASSERT_FALSE(monitor.empty());
  click(monitor, kVisualizeX, kVisualizeY);
  const std::string work = clone + "/run/work";
  EXPECT_TRUE(norvtest::pollUntil([&] { return fs::exists(work + "/norv.config") && fs::exists(work + "/Norv.log"); }, kWaitMs));
  EXPECT_TRUE(norvtest::closeWindow(monitor));

  // A bandwidth test, its window opened as the README says, logged to bw.log.
  typed(clone, openPanel);
  const std::string panel = windowNamed("^Bandwidth Test");
  ASSERT_FALSE(panel.empty());
  typeText(panel, kLogFileX, kLogFileY, "bw.log");
  click(panel, kStartX, kStartY);
  EXPECT_TRUE(norvtest::pollUntil([&] { return !readFile(work + "/bw.log").empty(); }, 60000)) << "no point logged";
  click(panel, kKillX, kKillY);
  EXPECT_TRUE(norvtest::closeWindow(panel));
  EXPECT_TRUE(noWindowNamed("^Bandwidth Test"));

  // Stopped while the launcher is open: closing it does not claim that the
  // services keep running.
  const std::string stopped = typed(clone, stopCommand, &status);
  EXPECT_EQ(status, 0) << stopped;
  EXPECT_NE(stopped.find("  stopped per-host key/value server (keyhub)"), std::string::npos) << stopped;
  ASSERT_TRUE(norvtest::closeWindow(launcher));
  EXPECT_EQ(job.wait(kWaitMs), 0);
  for (std::string line; job.readLine(&line, 1000);) said += line + "\n";
  EXPECT_NE(said.find("The services are no longer running"), std::string::npos) << said;
  EXPECT_EQ(said.find("The services keep running"), std::string::npos) << said;

  // The terminal: run.sh's own lines only; the windows' chatter is in the
  // run directory's log.
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(isRunShLine(line)) << line << "\n---\n" << said;
  const std::string windows = readFile(clone + "/run/windows.log");
  for (const char* chatter : {"Perf monitor Id # 0", "Tpmeter test Id # 0", "runscribe: ", "PERF_DAEMON_IP="})
    EXPECT_NE(windows.find(chatter), std::string::npos) << chatter << "\n" << windows;

  const std::string again = typed(clone, stopCommand, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(again.find("  nothing was running"), std::string::npos) << again;
  const std::string none = typed(clone, statusCommand, &status);
  EXPECT_EQ(status, 3) << none;
  EXPECT_EQ(listeners(), "");

  EXPECT_EQ(typed(clone, "git status --porcelain --untracked-files=all", &status), "");
  EXPECT_EQ(status, 0);
}

}  // namespace
