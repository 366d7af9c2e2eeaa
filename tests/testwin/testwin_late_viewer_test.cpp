// A late viewer of the bandwidth-test window, and a viewer that joins again
// after the session server was restarted, shows what the owner shows (the
// inputs and, after any number of flips, the owner's test type) and runs
// the owner's stored Start once: one listening logger, never a second
// start for the same press. Owner and viewers are processes on real
// keyhubs, each with a capturing logger.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testwin_env.h"

namespace {

using testbase::TempHome;
using testwin::timesTriggered;

// The state fields that show shared widgets (the title is not shared).
std::string widgetsOf(const std::string& state) {
  return fieldsOf(state, {"machine1", "machine2", "sock", "pkt", "duration", "log", "tcp", "udp"});
}

class LateBandwidthViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(perHost.start());
    ASSERT_TRUE(session.start());
    ownerHome.useCaptureLogger();
    ASSERT_FALSE(testwin::startDriver(owner, testwin::driverArgs(perHost.port, ownerHome)).empty());
    path = field(stateWhen(owner, [](const std::string& s) { return !field(s, "path").empty(); }), "path");
    // The owner picks UDP, then TCP, before and after it shares.
    edit({"type machine1 sender.example", "type machine2 mars", "udp", "tcp", "type sock 65536"});
    announceSession(perHost.port, session.port);
    stateWhen(owner, [](const std::string& s) { return field(s, "shareactive") == "1"; });
    ASSERT_EQ(field(owner.command("share"), "share"), "5");
    edit({"udp", "tcp", "udp", "tcp", "type pkt 4096", "type log run.log"});
    ASSERT_EQ(field(owner.command("start"), "logger"), "1");
  }

  void edit(const std::vector<std::string>& commands) {
    for (const std::string& c : commands) ASSERT_FALSE(owner.command(c).empty()) << c;
  }

  bool startViewer(DrivenProgram& viewer, const TempHome& home) {
    home.useCaptureLogger();
    return !testwin::startDriver(viewer, testwin::driverArgs(perHost.port, home, "viewer", path)).empty();
  }

  // The viewer's state once it is joined, shows what the owner shows and
  // has its logger.
  std::string equalToOwner(DrivenProgram& viewer) {
    const std::string want = widgetsOf(owner.command("state"));
    return stateWhen(viewer, [&](const std::string& s) {
      return field(s, "connected") == "13" && widgetsOf(s) == want && field(s, "logger") == "1";
    });
  }

  KeyServer perHost, session;
  TempHome ownerHome;
  DrivenProgram owner;
  std::string path;
};

TEST_F(LateBandwidthViewer, ShowsTheOwnersTestTypeAfterRadioFlipsAndListensToTheStartedTestOnce) {
  TempHome viewerHome;
  DrivenProgram viewer;
  ASSERT_TRUE(startViewer(viewer, viewerHome));
  const std::string v = equalToOwner(viewer);
  const std::string o = owner.command("state");
  EXPECT_EQ(widgetsOf(v), widgetsOf(o));
  EXPECT_EQ(field(v, "tcp"), "1");
  EXPECT_EQ(field(v, "udp"), "0");
  EXPECT_EQ(field(v, "mode"), "2") << "its logger only listens";

  EXPECT_TRUE(controlBarrier(owner, {&viewer}));
  EXPECT_EQ(timesTriggered(viewer), 1);
  EXPECT_EQ(timesTriggered(owner), 0);
  EXPECT_EQ(testwin::loggersStarted(viewerHome), 1);
  EXPECT_TRUE(quitAll({&owner, &viewer}));
}

TEST_F(LateBandwidthViewer, AfterASessionServerRestartAndAReShareTheViewerFollowsWithoutStartingAgain) {
  TempHome viewerHome;
  DrivenProgram viewer;
  ASSERT_TRUE(startViewer(viewer, viewerHome));
  equalToOwner(viewer);

  // The server comes back empty; the owner switches to UDP meanwhile.
  ASSERT_TRUE(session.restart());
  stateWhen(owner, [](const std::string& s) { return field(s, "connected") == "14"; });
  stateWhen(viewer, [](const std::string& s) { return field(s, "connected") == "14"; });
  edit({"udp", "type pkt 1000"});
  ASSERT_EQ(field(owner.command("share"), "share"), "5");
  announceSession(perHost.port, session.port);
  const std::string o = owner.command("state");
  const std::string v = equalToOwner(viewer);
  EXPECT_EQ(widgetsOf(v), widgetsOf(o));
  EXPECT_EQ(field(v, "udp"), "1");
  EXPECT_EQ(field(v, "tcp"), "0");

  TempHome secondHome;
  DrivenProgram second;
  ASSERT_TRUE(startViewer(second, secondHome));
  EXPECT_EQ(widgetsOf(equalToOwner(second)), widgetsOf(o));

  EXPECT_TRUE(controlBarrier(owner, {&viewer, &second}));
  EXPECT_EQ(timesTriggered(viewer), 1) << "the re-share started the test again";
  EXPECT_EQ(timesTriggered(second), 1);
  EXPECT_EQ(testwin::loggersStarted(viewerHome), 1);
  EXPECT_EQ(testwin::loggersStarted(secondHome), 1);
  EXPECT_TRUE(quitAll({&owner, &viewer, &second}));
}

}  // namespace
