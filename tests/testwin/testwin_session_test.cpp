// Owner and viewer copies of the bandwidth-test window as two processes on
// real keyhubs (per-host store and session), each with a capturing logger:
// the viewer mirrors the inputs, a start reaches every other copy once and
// only the owner's logger sends the test, and a kill from the copy in
// control leaves through the owner's logger.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Norv_activeTestUI_c.h"
#include "Norv_collab_test_c.h"
#include "Norv_installation.h"
#include "Norv_process.h"
#include "driver_io.h"
#include "testwin_env.h"

namespace {

using testbase::TempHome;
using testwin::blockOf;
using testwin::int32;
using testwin::paramSize;
using testwin::streamHead;

using testwin::timesTriggered;
using testwin::triggered;

constexpr int kShow = Norv_collab_test_c::SHOW_GRAPH;
constexpr char kUnshare[] = "/usr/bin/unshare";

// A program may be given a host name of its own here.
bool hostNamesCanDiffer() { return geteuid() == 0 && access(kUnshare, X_OK) == 0; }

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(perHost.start());
    ASSERT_TRUE(session.start());
    ownerHome.useCaptureLogger();
    viewerHome.useCaptureLogger();
  }
  // The owner, numbered, shared in the session; its path.
  std::string openSharedOwner(const std::vector<std::string>& edits) {
    if (testwin::startDriver(owner, testwin::driverArgs(perHost.port, ownerHome)).empty()) return "";
    stateWhen(owner, [](const std::string& s) { return !field(s, "path").empty(); });
    for (const std::string& edit : edits) owner.command(edit);
    announceSession(perHost.port, session.port);
    stateWhen(owner, [](const std::string& s) { return field(s, "shareactive") == "1"; });
    const std::string state = owner.command("share");
    return field(state, "share") == "5" ? field(state, "path") : "";
  }
  // The viewer copy of `path`, joined; with `hostName`, on a host of that
  // name (a UTS namespace of its own).
  bool openViewer(const std::string& path, const std::string& hostName = "") {
    std::vector<std::string> args = testwin::driverArgs(perHost.port, viewerHome, "viewer", path);
    if (!hostName.empty()) {
      args.insert(args.begin(), {kUnshare, "--uts", "--"});
      args.insert(args.end(), {"--utsname", hostName});
    }
    if (testwin::startDriver(viewer, args).empty()) return false;
    return field(stateWhen(viewer, [](const std::string& s) { return field(s, "connected") == "13"; }),
                 "connected") == "13";
  }
  // The owner types `text` into `input`, which the viewer then shows, and
  // starts a test; true once the viewer has followed the start.
  bool ownerStartsWith(const std::string& input, const std::string& text) {
    owner.command("type " + input + " " + text);
    stateWhen(viewer, [&](const std::string& s) { return field(s, input) == text; });
    owner.command("start");
    return triggered(viewer, ++viewerStarts);
  }
  // The owner kills its test, and the viewer has heard it.
  void ownerKills() {
    owner.command("kill");
    stateWhen(viewer, [](const std::string& s) { return field(s, "killkey") == "STOP"; });
  }
  KeyServer perHost, session;
  TempHome ownerHome, viewerHome;
  DrivenProgram owner, viewer;
  int viewerStarts = 0;
};

TEST_F(Session, ViewerMirrorsInputsAndAStartRunsOnceInEachCopy) {
  const std::string path = openSharedOwner({"type machine1 sender.example", "type machine2 mars", "type sock 65536",
                                            "type pkt 4096", "type duration 3", "type log run.log", "udp",
                                            "type title Owner title"});
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(openViewer(path));
  std::string v = stateWhen(viewer, [](const std::string& s) { return field(s, "log") == "run.log"; });
  EXPECT_EQ(field(v, "machine1"), "sender.example");
  EXPECT_EQ(field(v, "machine2"), "mars");
  EXPECT_EQ(field(v, "sock"), "65536");
  EXPECT_EQ(field(v, "pkt"), "4096");
  EXPECT_EQ(field(v, "duration"), "3");
  EXPECT_EQ(field(v, "udp"), "1");
  EXPECT_EQ(field(v, "tcp"), "0");
  EXPECT_EQ(field(v, "title"), "Tpmeter test") << "the title is never shared";
  EXPECT_EQ(field(v, "groupactive"), "0");
  EXPECT_EQ(field(v, "started"), "0");

  owner.command("type machine2 venus");
  v = stateWhen(viewer, [](const std::string& s) { return field(s, "machine2") == "venus"; });
  EXPECT_EQ(field(v, "machine2"), "venus");

  std::string o = owner.command("start");
  EXPECT_EQ(field(o, "logger"), "1") << field(o, "error");
  EXPECT_TRUE(triggered(viewer, 1));
  v = stateWhen(viewer, [](const std::string& s) { return field(s, "logger") == "1"; });
  EXPECT_EQ(field(v, "started"), "1");
  EXPECT_EQ(field(v, "mode"), "2");

  // Not in control: the viewer's Kill does nothing; the owner's travels,
  // and the viewer that receives it does nothing either.
  v = viewer.command("kill");
  EXPECT_EQ(field(v, "killkey"), "");
  o = owner.command("kill");
  EXPECT_EQ(field(o, "killkey"), "STOP");
  v = stateWhen(viewer, [](const std::string& s) { return field(s, "killkey") == "STOP"; });
  EXPECT_EQ(field(v, "killkey"), "STOP");
  EXPECT_EQ(viewer.waitFor("@@MESSAGE", 500), "");
  EXPECT_EQ(timesTriggered(owner), 0) << "the start did not come back";
  EXPECT_EQ(timesTriggered(viewer), 1);

  const auto sent = testwin::words("3", "venus", "UDP_STREAM", "4096", "65536");
  EXPECT_EQ(testwin::quitAndCapture(owner, ownerHome),
            streamHead(1, paramSize(sent), kShow, "Owner title", path, "sender.example", "run.log") + blockOf(sent) +
                int32(Norv_collab_test_c::KILL_TEST));
  EXPECT_EQ(testwin::quitAndCapture(viewer, viewerHome),
            streamHead(2, paramSize(sent), kShow, "Tpmeter test", path, "sender.example", "run.log"))
      << "one listening start, no parameters, no kill; the shared log file name too";
}

// The owner's log file name reaches the viewer's logger only when it is a
// .log file of the working directory; any other is refused where it
// arrived, which the viewer says, and its test runs without a log file. The
// owner's own logger gets every name its user typed.
TEST_F(Session, AViewersLoggerGetsTheOwnersLogNameOnlyWhenItIsADotLogFileOfItsDirectory) {
  const std::string path = openSharedOwner({"type machine1 sender.example"});
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(openViewer(path));
  const struct {
    std::string name;
    bool taken;
  } cases[] = {{".bashrc", false}, {"../x.log", false}, {"notes.txt", false}, {".hidden.log", false}, {"x.log", true}};
  const auto sent = testwin::words("1", norvDefaultReceiverHost(), "TCP_STREAM", "8192", "57344");
  std::string ownerSent, viewerGot;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ownerStartsWith("log", c.name));
    const std::string refused = "@@MESSAGE The log file name \"" + c.name + "\" came from another copy and was refused";
    const bool said = norvtest::pollUntil(
        [&] { return viewer.command("state").empty() || viewer.log().find(refused) != std::string::npos; },
        c.taken ? 500 : 5000);
    EXPECT_EQ(said, !c.taken);
    ownerKills();
    ownerSent += streamHead(1, paramSize(sent), kShow, "Tpmeter test", path, "sender.example", c.name) +
                 blockOf(sent) + int32(Norv_collab_test_c::KILL_TEST);
    viewerGot += streamHead(2, paramSize(sent), kShow, "Tpmeter test", path, "sender.example", c.taken ? c.name : "");
  }
  EXPECT_EQ(owner.log().find("@@MESSAGE"), std::string::npos) << "the owner's own names are its own";
  EXPECT_EQ(testwin::quitAndCapture(owner, ownerHome), ownerSent);
  EXPECT_EQ(testwin::quitAndCapture(viewer, viewerHome), viewerGot);
}

// A loopback name in test machine 1 (or none) is the owner's own host; a
// viewer's listening logger must go to the test daemon there, the host at
// the front of the window path, not to its own host's. The owner's logger
// gets the field as it is. The viewer runs on a host of another name where
// it can, so that its own host is not the owner's.
TEST_F(Session, AViewersLoggerListensAtTheOwnersHostForALoopbackTestMachine) {
  const std::string path = openSharedOwner({});
  ASSERT_FALSE(path.empty());
  if (!hostNamesCanDiffer()) std::printf("The viewer runs on the owner's host: an empty field proves less.\n");
  ASSERT_TRUE(openViewer(path, hostNamesCanDiffer() ? "viewer-host" : "")) << viewer.log();
  const std::string ownerHost = path.substr(0, path.rfind("_tpmeter_test_"));
  const struct {
    std::string machine;
    std::string ownerSends, viewerListensAt;
  } cases[] = {
      {"localhost", "localhost", ownerHost},      {"127.0.0.5", "127.0.0.5", ownerHost},
      {"::1", "::1", ownerHost},                  {"", norvHostName(), ownerHost},
      {"sender.example", "sender.example", "sender.example"},
  };
  const auto sent = testwin::words("1", norvDefaultReceiverHost(), "TCP_STREAM", "8192", "57344");
  std::string ownerSent, viewerGot;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    ASSERT_TRUE(ownerStartsWith("machine1", c.machine));
    ownerKills();
    ownerSent += streamHead(1, paramSize(sent), kShow, "Tpmeter test", path, c.ownerSends) + blockOf(sent) +
                 int32(Norv_collab_test_c::KILL_TEST);
    viewerGot += streamHead(2, paramSize(sent), kShow, "Tpmeter test", path, c.viewerListensAt);
  }
  EXPECT_EQ(testwin::quitAndCapture(owner, ownerHome), ownerSent);
  EXPECT_EQ(testwin::quitAndCapture(viewer, viewerHome), viewerGot);
}

TEST_F(Session, ALateViewerCatchesUpTheStartAndTheCopyInControlKills) {
  const std::string path = openSharedOwner({"type machine1 sender.example"});
  ASSERT_FALSE(path.empty());
  std::string o = owner.command("start");
  ASSERT_EQ(field(o, "logger"), "1") << field(o, "error");

  ASSERT_TRUE(openViewer(path));
  EXPECT_TRUE(triggered(viewer, 1)) << "a late viewer runs the stored start while it catches up";
  std::string v = stateWhen(viewer, [](const std::string& s) { return field(s, "logger") == "1"; });
  EXPECT_EQ(field(v, "started"), "1");

  // The owner grants control to the viewer.
  owner.send("answer yes");
  viewer.command("control");
  v = stateWhen(viewer, [](const std::string& s) { return field(s, "control") == "1"; });
  ASSERT_EQ(field(v, "control"), "1");
  o = stateWhen(owner, [](const std::string& s) { return field(s, "control") == "2"; });
  ASSERT_EQ(field(o, "control"), "2");

  // The viewer in control kills: its listening logger sent no test, so the
  // kill goes out through the owner's, which sent it.
  v = viewer.command("kill");
  EXPECT_EQ(field(v, "killkey"), "STOP");
  o = stateWhen(owner, [](const std::string& s) { return field(s, "killkey") == "STOP"; });
  EXPECT_EQ(field(o, "killkey"), "STOP");

  // The viewer in control starts: its logger still only listens, and the
  // owner's logger sends the test.
  viewer.command("start");
  EXPECT_TRUE(triggered(owner, 1));
  EXPECT_EQ(timesTriggered(viewer), 1) << "the viewer's start ran once, at its catch-up";
  // Pressed again while that test runs, Start is refused where it was
  // pressed.
  viewer.command("start");
  EXPECT_EQ(viewer.waitFor("@@MESSAGE", 5000), "@@MESSAGE " + driver::oneLine(Norv_activeTestUI_c::ALREADY_RUNNING));

  const auto sent = testwin::words("1", norvDefaultReceiverHost(), "TCP_STREAM", "8192", "57344");
  const std::string ownerHead = streamHead(1, paramSize(sent), kShow, "Tpmeter test", path, "sender.example");
  const std::string viewerHead = streamHead(2, paramSize(sent), kShow, "Tpmeter test", path, "sender.example");
  EXPECT_EQ(testwin::quitAndCapture(owner, ownerHome),
            ownerHead + blockOf(sent) + int32(Norv_collab_test_c::KILL_TEST) + ownerHead + blockOf(sent));
  EXPECT_EQ(testwin::quitAndCapture(viewer, viewerHome), viewerHead + viewerHead);
}

}  // namespace
