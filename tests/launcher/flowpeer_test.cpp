// flowpeer as a program. Without a path it prints its usage and ends with
// status 1 at once. With one (its code run with the per-host port sent to
// the test's keyhub), on a host that is connected to a session, it opens a viewer copy of the performance-monitor
// window of that path: the copy takes the owner's fields and runs the
// Visualize the owner ran (its visualiser reports the owner's daemon host),
// and the program ends with status 0 once its window is closed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Norv_internalControl_c.h"
#include "Norv_sharedInterface_c.h"
#include "TESSRAtest_hooks.h"
#include "driven_program.h"
#include "launcher_env.h"
#include "norv_files.h"

namespace launchertest {
namespace {

using S = Norv_sharedInterface_c;

constexpr char kMonitorTitle[] = "^Norv Application Performance Monitoring $";

using norvtest::readFile;

TEST(Flowpeer, WithoutAPathItPrintsTheUsageAndEndsWithStatusOne) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{""}}) {
    SCOPED_TRACE(args.empty() ? "no argument" : "an empty path");
    std::vector<std::string> argv = {norvtest::program("flowpeer")};
    argv.insert(argv.end(), args.begin(), args.end());
    // No per-host server is needed for this answer.
    Program peer;
    ASSERT_TRUE(peer.start(argv));
    EXPECT_EQ(peer.finish(), 1);
    EXPECT_NE(peer.indexOf("Usage: flowpeer <pathname>"), -1) << peer.all();
  }
}

TEST(Flowpeer, WithAPathItOpensAViewerCopyThatFollowsTheSharedWindow) {
  norvtest::KeyhubProcess perHost, session;
  ASSERT_TRUE(perHost.start()) << perHost.error();
  ASSERT_TRUE(session.start()) << session.error();
  TempDir ownerDir, viewerDir;
  ASSERT_FALSE(ownerDir.path.empty());
  ASSERT_FALSE(viewerDir.path.empty());

  // The owner on this host, edited and visualised before anyone watches.
  DrivenProgram owner;
  ASSERT_TRUE(owner.start({PERFMON_DRIVEN, "--role", "owner", "--hostport", std::to_string(perHost.port()), "--home",
                           norvtest::buildHome(), "--workdir", ownerDir.path}));
  ASSERT_FALSE(owner.waitFor("@@READY", 10000).empty());
  std::string o = stateWhen(owner, [](const std::string& s) { return field(s, "numbered") == "1"; });
  const std::string path = field(o, "path");
  ASSERT_NE(path.find("_perfmon_"), std::string::npos) << o;
  owner.command("host perf.example");
  owner.command("visualize");
  announceSession(perHost.port(), session.port());
  o = stateWhen(owner, [](const std::string& s) { return field(s, "shareactive") == "1"; });
  ASSERT_EQ(field(o, "shareactive"), "1");
  ASSERT_EQ(field(owner.command("share"), "share"), "5");

  // The viewer program, in a working directory of its own; a second
  // argument is ignored.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(viewerDir.path.c_str()), 0);
  Program peer;
  const bool started =
      peer.start({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", FLOWPEER_UNDER_TEST, std::to_string(perHost.port()),
                  path, "ignored"});
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(started);

  const std::vector<std::string> ids = waitForWindows(kMonitorTitle, 2);
  ASSERT_EQ(ids.size(), 2u) << "owner and viewer windows";
  // The visualiser that the viewer copy started reports the owner's host.
  EXPECT_TRUE(peer.waitForLine("PERF_DAEMON_IP=perf.example")) << peer.all();
  EXPECT_NE(readFile(viewerDir.path + "/norv.config").find("\nPERF_DAEMON_IP perf.example\n"), std::string::npos);
  // The viewer's window is the one that is not the owner's; closing it ends
  // the program.
  owner.send("quit");
  EXPECT_EQ(owner.finish(5000), 0);
  const std::vector<std::string> left = waitForWindows(kMonitorTitle, 1);
  ASSERT_EQ(left.size(), 1u);
  closeWindow(left[0]);
  EXPECT_EQ(peer.finish(), 0) << peer.all();
  // A viewer copy takes no number of this host.
  EXPECT_EQ(peer.indexOf("Perf monitor Id # 0"), -1) << peer.all();
}

}  // namespace
}  // namespace launchertest
