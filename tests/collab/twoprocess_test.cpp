// Owner and viewer of the test window as two processes on one keyhub: the
// viewer joins once "_connected" is in its per-host store, catches up, then
// mirrors every edit; do-self keys run once on the other side.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Norv_internalControl_c.h"
#include "Norv_sharedInterface_c.h"
#include "TESSRAtest_hooks.h"
#include "collab_env.h"

namespace {


TEST(TwoProcesses, ViewerJoinsCatchesUpAndMirrorsEditsWithoutEchoes) {
  KeyServer perHost, session;
  ASSERT_TRUE(perHost.start());
  ASSERT_TRUE(session.start());

  DrivenProgram owner;
  ASSERT_TRUE(owner.start(windowArgs("owner", perHost.port)));
  ASSERT_FALSE(owner.waitFor("@@READY", 10000).empty());
  std::string o = stateWhen(owner, [](const std::string& s) { return field(s, "path").size() > 0; });
  owner.command("type1 alpha");
  owner.command("check 1");
  owner.command("choice 2");
  owner.command("doself");  // before anyone watches: a viewer runs it once when it catches up
  const std::string path = field(owner.command("state"), "path");

  DrivenProgram viewer;
  ASSERT_TRUE(viewer.start(windowArgs("viewer", perHost.port, path)));
  ASSERT_FALSE(viewer.waitFor("@@READY", 10000).empty());
  EXPECT_EQ(field(stateWhen(viewer, [](const std::string& s) { return field(s, "connected") == "14"; }), "connected"),
            "14");  // no session yet

  announceSession(perHost.port, session.port);

  o = stateWhen(owner, [](const std::string& s) { return field(s, "shareactive") == "1"; });
  ASSERT_EQ(field(o, "shareactive"), "1");
  o = owner.command("share");
  ASSERT_EQ(field(o, "share"), "5");

  std::string v = stateWhen(viewer, [](const std::string& s) {
    return field(s, "first") == "alpha" && field(s, "check") == "1" && field(s, "choice") == "2" &&
           field(s, "doself") == "1";
  });
  EXPECT_EQ(field(v, "connected"), "13");
  EXPECT_EQ(field(v, "first"), "alpha");
  EXPECT_EQ(field(v, "check"), "1");
  EXPECT_EQ(field(v, "choice"), "2");
  EXPECT_EQ(field(v, "doself"), "1");
  EXPECT_EQ(field(v, "groupactive"), "0");
  EXPECT_EQ(field(v, "buttonactive"), "1");

  // Later edits follow one by one.
  owner.command("type2 beta");
  owner.command("check 0");
  owner.command("type1 alpha2");
  v = stateWhen(viewer, [](const std::string& s) { return field(s, "first") == "alpha2"; });
  EXPECT_EQ(field(v, "second"), "beta");
  EXPECT_EQ(field(v, "check"), "0");

  owner.command("doself");
  v = stateWhen(viewer, [](const std::string& s) { return field(s, "doself") == "2"; });
  EXPECT_EQ(field(v, "doself"), "2");
  // Nothing comes back or goes round again: once each side has heard a
  // control message of the other, an echo would have come before it.
  EXPECT_TRUE(controlBarrier(owner, {&viewer}));
  o = owner.command("state");
  v = viewer.command("state");
  EXPECT_EQ(field(o, "doself"), "2");
  EXPECT_EQ(field(v, "doself"), "2");
  EXPECT_EQ(field(v, "inputcb"), "0");
  EXPECT_EQ(field(o, "inputcb"), "3");

  owner.send("quit");
  viewer.send("quit");
  EXPECT_EQ(owner.finish(5000), 0);
  EXPECT_EQ(viewer.finish(5000), 0);
}

}  // namespace
