// Owner and viewer copies of the performance monitor as two processes on
// one real session keyhub, each with its own installation tree and working
// directory: the viewer catches up (running a Visualize it missed once),
// mirrors every edit, runs each Visualize of the copy in control once and
// writes the same file; nothing comes back. Control passes both ways.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "Norv_internalControl_c.h"
#include "perfmon_env.h"

namespace {

using namespace perfmontest;
using S = Norv_sharedInterface_c;

std::string asOneLine(std::string text) {
  for (char& c : text)
    if (c == '\n') c = '~';
  return text;
}

std::vector<std::string> copyArgs(const char* role, int hostPort, const Tree& tree) {
  return {PERFMON_DRIVEN, "--role", role, "--hostport", std::to_string(hostPort), "--home", tree.home,
          "--workdir", tree.work};
}

TEST(TwoCopies, ViewerMirrorsTheOwnerRunsEachVisualizeOnceAndNothingEchoes) {
  KeyServer perHost, session;
  ASSERT_TRUE(perHost.start());
  ASSERT_TRUE(session.start());
  Tree ownerTree, viewerTree;
  ASSERT_TRUE(ownerTree.make());
  ASSERT_TRUE(viewerTree.make());

  DrivenProgram owner;
  ASSERT_TRUE(owner.start(copyArgs("owner", perHost.port, ownerTree)));
  ASSERT_FALSE(owner.waitFor("@@READY", 10000).empty());
  std::string o = stateWhen(owner, [](const std::string& s) { return field(s, "numbered") == "1"; });
  const std::string path = field(o, "path");
  ASSERT_NE(path.find("_perfmon_"), std::string::npos);

  // Edited and visualised before any viewer watches.
  owner.command("host perf.example");
  owner.command("log flows.log");
  owner.command("size 64");
  owner.command("z 0");
  o = owner.command("visualize");
  const std::string first = asOneLine(configFor("perf.example", "flows.log", "64", "TIME Time(sec) 10 5",
                                                "AVG_RBW Bandwidth 8 5", "AVG_LAT Latency 10 10",
                                                "JITTER Jitter 1 1"));
  EXPECT_EQ(field(o, "config"), first);
  EXPECT_EQ(field(stateWhen(owner, [](const std::string& s) { return field(s, "runs") == "1"; }), "runs"), "1");

  DrivenProgram viewer;
  std::vector<std::string> args = copyArgs("viewer", perHost.port, viewerTree);
  args.insert(args.end(), {"--path", path});
  ASSERT_TRUE(viewer.start(args));
  ASSERT_FALSE(viewer.waitFor("@@READY", 10000).empty());

  announceSession(perHost.port, session.port);
  o = stateWhen(owner, [](const std::string& s) { return field(s, "shareactive") == "1"; });
  ASSERT_EQ(field(o, "shareactive"), "1");
  ASSERT_EQ(field(owner.command("share"), "share"), "5");

  // The viewer catches up and runs the Visualize it missed, once, from the
  // caught-up fields.
  std::string v = stateWhen(viewer, [](const std::string& s) { return field(s, "runs") == "1"; });
  EXPECT_EQ(field(v, "path"), path);
  EXPECT_EQ(field(v, "host"), "perf.example");
  EXPECT_EQ(field(v, "z"), "0");
  EXPECT_EQ(field(v, "config"), first);
  EXPECT_EQ(field(v, "groupactive"), "0");

  // Later edits follow; the next Visualize runs once on each side.
  owner.command("y 2");
  owner.command("log second.log");
  owner.command("port 9700");
  o = owner.command("visualize");
  v = stateWhen(viewer, [](const std::string& s) { return field(s, "runs") == "2"; });
  EXPECT_EQ(field(v, "y"), "2");
  EXPECT_EQ(field(v, "port"), "9700");
  EXPECT_EQ(field(v, "log"), "second.log");
  EXPECT_EQ(field(v, "config"), field(o, "config"));
  EXPECT_NE(field(v, "config").find("~~LOG_FILE second.log~"), std::string::npos);

  // The viewer asks for control and gets it; its Visualize now runs on the
  // owner's side.
  owner.command("answer yes");
  viewer.command("control");
  EXPECT_NE(viewer.log().find("@@MESSAGE The control request has been sent for authentification"),
            std::string::npos);
  EXPECT_FALSE(owner.waitFor("@@ASK A remote user has requested control", 10000).empty());
  v = stateWhen(viewer, [](const std::string& s) { return field(s, "control") == "1"; });
  ASSERT_EQ(field(v, "control"), "1");
  // The request and the grant came after the second Visualize: each side
  // has handled whatever the other sent before them, an echo included.
  EXPECT_EQ(field(owner.command("state"), "runs"), "2");
  EXPECT_EQ(field(v, "runs"), "2");
  viewer.command("size 128");
  v = viewer.command("visualize");
  o = stateWhen(owner, [](const std::string& s) { return field(s, "runs") == "3"; });
  EXPECT_EQ(field(o, "size"), "128");
  EXPECT_EQ(field(o, "config"), field(v, "config"));
  EXPECT_EQ(field(stateWhen(viewer, [](const std::string& s) { return field(s, "runs") == "3"; }), "runs"), "3");

  // The owner takes it back.
  owner.command("control");
  EXPECT_NE(owner.log().find("@@MESSAGE You have taken back control: A Message has  been sent to inform others"),
            std::string::npos);
  v = stateWhen(viewer, [](const std::string& s) { return field(s, "control") == "2"; });
  EXPECT_EQ(field(v, "control"), "2");
  EXPECT_TRUE(controlBarrier(owner, {&viewer}));
  EXPECT_EQ(field(owner.command("state"), "runs"), "3");
  EXPECT_EQ(field(viewer.command("state"), "runs"), "3");

  owner.send("quit");
  viewer.send("quit");
  EXPECT_EQ(owner.finish(5000), 0);
  EXPECT_EQ(viewer.finish(5000), 0);
}

}  // namespace
