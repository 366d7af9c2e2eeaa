// What a window does when a server goes away or is not there yet.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "Norv_internalControl_c.h"
#include "Norv_sharedInterface_c.h"
#include "TESSRAtest_hooks.h"
#include "capture.h"
#include "collab_env.h"
#include "norv_child_process.h"
#include "norv_wire.h"

namespace {

using S = Norv_sharedInterface_c;
using norvtest::Wire;
constexpr char kLost[] = "@@MESSAGE The connection to the collaboration server was lost";

TEST(ServerFaults, SessionServerKilledWhileSharedIsReportedOnceWithoutSpinningAndSharingResumesAfterARestart) {
  KeyServer perHost, session;
  ASSERT_TRUE(perHost.start());
  ASSERT_TRUE(session.start());
  DrivenProgram owner;
  ASSERT_TRUE(owner.start(windowArgs("owner", perHost.port)));
  ASSERT_FALSE(owner.waitFor("@@READY", 10000).empty());
  announceSession(perHost.port, session.port);
  stateWhen(owner, [](const std::string& s) { return field(s, "shareactive") == "1"; });
  owner.command("type1 first");
  ASSERT_EQ(field(owner.command("share"), "share"), "5");

  session.stop();
  ASSERT_FALSE(owner.waitFor(kLost, 5000).empty());
  const long before = norvtest::cpuMs(owner.pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long used = norvtest::cpuMs(owner.pid()) - before;
  EXPECT_LT(used, 200) << "ms of CPU used in 2 s";  // well under 10 %
  std::string state = owner.command("state");
  EXPECT_EQ(field(state, "share"), "6");
  EXPECT_EQ(field(state, "shareview"), "0");
  EXPECT_EQ(field(state, "connected"), "14");

  ASSERT_TRUE(session.restart());
  Capture watcher;
  ASSERT_TRUE(watcher.connect(session.port));
  owner.command("type1 while gone");
  ASSERT_EQ(field(owner.command("share"), "share"), "5");
  const std::string path = field(state, "path");
  EXPECT_EQ(watcher.next().key, "KEYLIST");
  CapturedPut value = watcher.next();
  EXPECT_EQ(value.path, path);
  EXPECT_EQ(value.data, std::string("while gone", 11));

  owner.send("quit");
  EXPECT_EQ(owner.finish(5000), 0);
  // Told once: the whole run has one loss message.
  size_t first = owner.log().find(kLost);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(owner.log().find(kLost, first + 1), std::string::npos);
}

TEST(ServerFaults, AWindowWaitsForALatePerHostServerRetriesAndThenOpens) {
  HeldPort held;
  const int port = held.port();
  ASSERT_GT(port, 0);
  DrivenProgram owner;
  ASSERT_TRUE(owner.start(windowArgs("owner", port)));
  EXPECT_FALSE(owner.waitFor("Could not connect to internal server", 5000).empty());
  EXPECT_FALSE(owner.waitFor("Trying again..", 3000).empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  KeyServer perHost;
  held.release();
  ASSERT_TRUE(perHost.startOn(port));
  ASSERT_FALSE(owner.waitFor("@@READY", 10000).empty());
  EXPECT_EQ(owner.log().find("@@READY"), owner.log().rfind("@@READY"));
  std::string state = stateWhen(owner, [](const std::string& s) { return field(s, "id") == "0" && !field(s, "path").empty(); });
  EXPECT_EQ(field(state, "control"), "1");
  owner.send("quit");
  EXPECT_EQ(owner.finish(5000), 0);
}

// Two owner windows of host "hosta", shared on one session server.
struct TwoSharedOwners {
  bool open() {
    if (!perHost.start() || !session.start()) return false;
    for (DrivenProgram* o : {&first, &second}) {
      if (!o->start({COLLAB_TESTWIN, "--role", "owner", "--hostname", "hosta", "--hostport",
                     std::to_string(perHost.port)}) ||
          o->waitFor("@@READY", 10000).empty())
        return false;
      // Numbered one after the other: 0, then 1.
      const std::string want = o == &first ? "hosta_testwin_0" : "hosta_testwin_1";
      if (field(stateWhen(*o, [&](const std::string& st) { return field(st, "path") == want; }), "path") != want)
        return false;
    }
    announceSession(perHost.port, session.port);
    for (DrivenProgram* o : {&first, &second}) {
      stateWhen(*o, [](const std::string& st) { return field(st, "shareactive") == "1"; });
      if (field(o->command("share"), "share") != "5") return false;
    }
    return true;
  }
  // Once the server holds what `owner` put last, it holds everything the
  // owner put before it too (one connection keeps its order).
  bool settled(DrivenProgram& owner, const std::string& path, const std::string& mark) {
    owner.command("type1 " + mark);
    for (int i = 0; i < 200; ++i) {
      if (storedOn(session.port, path, "_first") == mark + '\0') return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string sessionList() { return storedOn(session.port, "_collaborate", "_testwin_list"); }
  KeyServer perHost, session;
  DrivenProgram first, second;
};

// The session list held "hosta_testwin_0 hosta" twice once the owner's
// connection had dropped (the server kept its store) and it shared again.
TEST(ServerFaults, SharingAgainAfterTheConnectionDroppedPublishesTheWindowOnlyOnce) {
  TwoSharedOwners s;
  ASSERT_TRUE(s.open());
  const std::string both = Wire()
                               .i32(2)
                               .lengthText("hosta_testwin_0")
                               .lengthText("hosta")
                               .lengthText("hosta_testwin_1")
                               .lengthText("hosta")
                               .bytes;
  ASSERT_TRUE(s.settled(s.second, "hosta_testwin_1", "published"));
  EXPECT_EQ(s.sessionList(), both);

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("drop " + std::to_string(round));
    s.first.command("dropsession");
    ASSERT_FALSE(s.first.waitFor(kLost, 10000).empty());
    EXPECT_EQ(field(s.first.command("state"), "connected"), "14");
    ASSERT_EQ(field(s.first.command("share"), "share"), "5");
    ASSERT_TRUE(s.settled(s.first, "hosta_testwin_0", "shared again " + std::to_string(round)));
    EXPECT_EQ(s.sessionList(), both);
  }
  EXPECT_TRUE(quitAll({&s.first, &s.second}));
}

// The window's key list names its session list key, which has no value at
// the window's path: every share that sent the list again (after "Stop
// sharing", after a server restart) printed "_testwin_list is an Invalid
// key".
TEST(ServerFaults, SharingAgainPrintsNoInvalidKeyForTheSessionList) {
  TwoSharedOwners s;
  ASSERT_TRUE(s.open());
  ASSERT_TRUE(s.settled(s.first, "hosta_testwin_0", "shared"));
  EXPECT_EQ(field(s.first.command("share"), "share"), "6");
  EXPECT_EQ(field(s.first.command("share"), "share"), "5");
  ASSERT_TRUE(s.settled(s.first, "hosta_testwin_0", "shared again"));

  ASSERT_TRUE(s.session.restart());
  EXPECT_EQ(field(stateWhen(s.first, [](const std::string& st) { return field(st, "connected") == "14"; }),
                  "connected"),
            "14");
  ASSERT_EQ(field(s.first.command("share"), "share"), "5");
  ASSERT_TRUE(s.settled(s.first, "hosta_testwin_0", "after the restart"));
  // The restarted server has the window's list entry again, once.
  EXPECT_EQ(s.sessionList(), Wire().i32(1).lengthText("hosta_testwin_0").lengthText("hosta").bytes);

  EXPECT_TRUE(quitAll({&s.first, &s.second}));
  EXPECT_EQ(s.first.log().find("Invalid key"), std::string::npos) << s.first.log();
}

}  // namespace
