// A late viewer of the bandwidth-test window, and a viewer that joins again
// after the session server was restarted, shows what the owner shows (the
// inputs and, after any number of flips, the owner's test type) and runs
// the owner's stored Start once: one listening logger, never a second
// start for the same press, and none for a test the owner killed. A viewer
// that stays connected while the owner stops and resumes sharing listens
// only to a test started meanwhile. Owner and viewers are processes on real
// keyhubs, each with a capturing logger.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Norv_collab_test_c.h"
#include "norv_owner_in_session.h"
#include "testwin_env.h"

namespace {

using testbase::TempHome;
using testwin::paramSize;
using testwin::streamHead;
using testwin::timesTriggered;

constexpr int kShow = Norv_collab_test_c::SHOW_GRAPH;

// A viewer that has its logger.
bool hasLogger(const std::string& state) { return field(state, "logger") == "1"; }

class LateBandwidthViewer : public norvtest::OwnerInSession {
 protected:
  // The state fields that show shared widgets (the title is not shared).
  LateBandwidthViewer()
      : OwnerInSession({"machine1", "machine2", "sock", "pkt", "duration", "log", "tcp", "udp"}) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startServers());
    ownerHome.useCaptureLogger();
    ASSERT_FALSE(testwin::startDriver(owner, testwin::driverArgs(perHost.port, ownerHome)).empty());
    ASSERT_NO_FATAL_FAILURE(takeOwnersPath());
    // The owner picks UDP, then TCP, before and after it shares.
    edit({"type machine1 sender.example", "type machine2 mars", "udp", "tcp", "type sock 65536"});
    ASSERT_NO_FATAL_FAILURE(joinAndShare());
    edit({"udp", "tcp", "udp", "tcp", "type pkt 4096", "type log run.log"});
    ASSERT_EQ(field(owner.command("start"), "logger"), "1");
  }

  // The session server goes down and comes back empty; owner and viewer
  // have both noticed.
  void restartSession(DrivenProgram& viewer) {
    ASSERT_TRUE(session.restart());
    stateWhen(owner, [](const std::string& s) { return field(s, "connected") == "14"; });
    stateWhen(viewer, [](const std::string& s) { return field(s, "connected") == "14"; });
  }

  bool startViewer(DrivenProgram& viewer, const TempHome& home) {
    home.useCaptureLogger();
    return !testwin::startDriver(viewer, testwin::driverArgs(perHost.port, home, "viewer", path)).empty();
  }

  TempHome ownerHome;
};

TEST_F(LateBandwidthViewer, ShowsTheOwnersTestTypeAfterRadioFlipsAndListensToTheStartedTestOnce) {
  TempHome viewerHome;
  DrivenProgram viewer;
  ASSERT_TRUE(startViewer(viewer, viewerHome));
  const std::string v = equalToOwner(viewer, hasLogger);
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
  equalToOwner(viewer, hasLogger);

  // The server comes back empty; the owner switches to UDP meanwhile.
  restartSession(viewer);
  edit({"udp", "type pkt 1000"});
  ASSERT_EQ(field(owner.command("share"), "share"), "5");
  announceSession(perHost.port, session.port);
  const std::string o = owner.command("state");
  const std::string v = equalToOwner(viewer, hasLogger);
  EXPECT_EQ(widgetsOf(v), widgetsOf(o));
  EXPECT_EQ(field(v, "udp"), "1");
  EXPECT_EQ(field(v, "tcp"), "0");

  TempHome secondHome;
  DrivenProgram second;
  ASSERT_TRUE(startViewer(second, secondHome));
  EXPECT_EQ(widgetsOf(equalToOwner(second, hasLogger)), widgetsOf(o));

  EXPECT_TRUE(controlBarrier(owner, {&viewer, &second}));
  EXPECT_EQ(timesTriggered(viewer), 1) << "the re-share started the test again";
  EXPECT_EQ(timesTriggered(second), 1);
  EXPECT_EQ(testwin::loggersStarted(viewerHome), 1);
  EXPECT_EQ(testwin::loggersStarted(secondHome), 1);
  EXPECT_TRUE(quitAll({&owner, &viewer, &second}));
}

// The owner kills its test while the session server is down and shares
// again; the viewer, joining again before or after that, ends up knowing of
// no running test and listens to the owner's next Start (it does not take
// that one for a repetition of the Start it ran before the restart).
class RejoiningBandwidthViewer : public LateBandwidthViewer, public ::testing::WithParamInterface<bool> {};

TEST_P(RejoiningBandwidthViewer, ListensToTheOwnersNextStartAfterAKillMadeWhileTheServerWasDown) {
  const bool ownerSharesFirst = GetParam();
  TempHome viewerHome;
  DrivenProgram viewer;
  ASSERT_TRUE(startViewer(viewer, viewerHome));
  equalToOwner(viewer, hasLogger);

  restartSession(viewer);
  edit({"kill", "type pkt 1000"});
  if (ownerSharesFirst) {
    ASSERT_EQ(field(owner.command("share"), "share"), "5");
    announceSession(perHost.port, session.port);
  } else {
    announceSession(perHost.port, session.port);
    stateWhen(viewer, [](const std::string& s) { return field(s, "connected") == "13"; });
    ASSERT_EQ(field(owner.command("share"), "share"), "5");
  }
  const std::string v = stateWhen(viewer, [](const std::string& s) { return field(s, "killkey") == "STOP"; });
  EXPECT_EQ(widgetsOf(v), widgetsOf(owner.command("state")));
  EXPECT_EQ(field(v, "startkey"), "");
  EXPECT_EQ(timesTriggered(viewer), 1);

  owner.command("start");
  EXPECT_TRUE(testwin::triggered(viewer, 2)) << "the viewer took the new Start for the old one";
  EXPECT_TRUE(controlBarrier(owner, {&viewer}));
  EXPECT_EQ(timesTriggered(viewer), 2);
  EXPECT_EQ(testwin::loggersStarted(viewerHome), 1);
  EXPECT_TRUE(quitAll({&owner, &viewer}));
}

INSTANTIATE_TEST_SUITE_P(OwnerSharesFirstOrViewerJoinsFirst, RejoiningBandwidthViewer, ::testing::Bool());

// The session keeps only the later of Start and Kill: a viewer that joins
// after a Kill listens to no test and is told nothing (it pressed nothing),
// one that joins after a further Start listens to that test once.
TEST_F(LateBandwidthViewer, ListensOnlyToATestTheOwnerStartedAfterItsLastKill) {
  const struct {
    const char* command;
    const char* startKey;
    const char* killKey;
    int listens;
  } steps[] = {{"kill", "", "STOP", 0}, {"start", "GO", "", 1}, {"kill", "", "STOP", 0}, {"start", "GO", "", 1}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.command);
    const std::string o = owner.command(step.command);
    EXPECT_EQ(field(o, "startkey"), step.startKey);
    EXPECT_EQ(field(o, "killkey"), step.killKey);
    TempHome home;
    DrivenProgram viewer;
    ASSERT_TRUE(startViewer(viewer, home));
    const std::string v = equalToOwner(viewer);
    EXPECT_EQ(widgetsOf(v), widgetsOf(o));
    EXPECT_TRUE(controlBarrier(owner, {&viewer}));
    EXPECT_EQ(timesTriggered(viewer), step.listens);
    EXPECT_EQ(testwin::loggersStarted(home), step.listens);
    const std::string after = viewer.command("state");
    EXPECT_EQ(field(after, "started"), std::to_string(step.listens));
    EXPECT_EQ(field(after, "startkey"), step.startKey);
    EXPECT_EQ(field(after, "killkey"), step.killKey);
    EXPECT_EQ(viewer.log().find("The test has to be started first"), std::string::npos);
    EXPECT_TRUE(quitAll({&viewer}));
  }
  EXPECT_TRUE(quitAll({&owner}));
}

// "Stop sharing" and "Share View" again while a viewer stays connected: the
// fields edited meanwhile reach it, the Start it ran already does not run
// again, and a test that the owner killed and started anew meanwhile is
// listened to once (its Kill is not sent again: the session keeps only the
// Start).
TEST_F(LateBandwidthViewer, ResharingWithoutARestartStartsInTheViewerOnlyATestStartedMeanwhile) {
  TempHome viewerHome;
  DrivenProgram viewer;
  ASSERT_TRUE(startViewer(viewer, viewerHome));
  equalToOwner(viewer, hasLogger);
  const struct {
    std::vector<std::string> whileNotSharing;
    int listens;
  } rounds[] = {
      {{}, 1},
      {{"type pkt 2000", "udp"}, 1},
      {{"kill", "type duration 5", "start"}, 2},
      {{"type sock 1000"}, 2},
  };
  int round = 0;
  for (const auto& r : rounds) {
    SCOPED_TRACE("round " + std::to_string(++round));
    const std::string mark = "round" + std::to_string(round) + ".log";
    const std::string v = reshareAround(owner, viewer, r.whileNotSharing, "type log " + mark, "log", mark);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(widgetsOf(v), widgetsOf(owner.command("state")));
    EXPECT_EQ(timesTriggered(viewer), r.listens);
  }
  EXPECT_EQ(testwin::loggersStarted(viewerHome), 1);
  EXPECT_EQ(viewer.log().find("@@MESSAGE"), std::string::npos) << "the viewer was told nothing";

  const auto first = testwin::words("1", "mars", "TCP_STREAM", "4096", "65536");
  const auto second = testwin::words("5", "mars", "UDP_STREAM", "2000", "65536");
  EXPECT_EQ(testwin::quitAndCapture(viewer, viewerHome),
            streamHead(2, paramSize(first), kShow, "Tpmeter test", path, "sender.example", "run.log") +
                streamHead(2, paramSize(second), kShow, "Tpmeter test", path, "sender.example", "round2.log"))
      << "the viewer's logger listens to the first test and to the one started meanwhile, once each";
  EXPECT_TRUE(quitAll({&owner}));
}

}  // namespace
