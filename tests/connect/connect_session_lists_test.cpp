// Session lists: which shared windows start a viewer program, and with what.
#include <algorithm>

#include "connect_env.h"

namespace connecttest {
namespace {

using W = Norv_collab_connect_c;
using Entries = std::vector<std::pair<std::string, std::string>>;

bool hasPath(W* w, const std::string& path) {
  return std::find(w->pathList.begin(), w->pathList.end(), path) != w->pathList.end();
}

std::vector<std::string> runsOf(const std::vector<ViewerRun>& runs, const std::string& program) {
  std::vector<std::string> paths;
  for (const ViewerRun& r : runs) {
    if (r.program != program) continue;
    EXPECT_EQ(r.args.size(), 1u) << program;
    if (!r.args.empty()) paths.push_back(r.args[0]);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

class SessionListTest : public ConnectTest {
 protected:
  void SetUp() override {
    ConnectTest::SetUp();
    if (HasFatalFailure()) return;
    w = openWindow("abc");
    connectToSession(w);
    ASSERT_TRUE(peer.connectTo(session.port()));
  }

  // Puts `record` under `list`, then a list entry of this host as a marker,
  // and waits until the window has read the marker (so the record too).
  void publish(const std::string& list, const std::string& record) {
    peer.put(kSession, list, record);
    const std::string marker = "marker-" + std::to_string(++markers);
    peer.put(kSession, "_perfmon_list", sessionList({{marker, kHostName}}));
    ASSERT_TRUE(pumpUntil([&] { return hasPath(w, marker); }));
  }

  W* w = nullptr;
  RecordingClient peer;
  int markers = 0;
};

TEST_F(SessionListTest, ForeignWindowsStartTheirViewerWithThePathAsOnlyArgument) {
  publish("_tpmeter_test_list", sessionList({{"other-host_tpmeter_test_0", kOtherHost}}));
  publish("_perfmon_list", sessionList({{"other-host_perfmon_0", kOtherHost}}));
  publish("_snmp_query_list", sessionList({{"other-host_snmp_query_0", kOtherHost},
                                           {"third-host_snmp_query_4", "third-host"},
                                           {"connect-test-host_snmp_query_0", kHostName}}));
  const std::vector<ViewerRun> started = runs();
  EXPECT_EQ(started.size(), 4u);
  EXPECT_EQ(runsOf(started, "benchpeer"), std::vector<std::string>{"other-host_tpmeter_test_0"});
  EXPECT_EQ(runsOf(started, "flowpeer"), std::vector<std::string>{"other-host_perfmon_0"});
  EXPECT_EQ(runsOf(started, "mibpeer"),
            (std::vector<std::string>{"other-host_snmp_query_0", "third-host_snmp_query_4"}));
  // The own window is recorded all the same, with its host.
  auto own = std::find(w->pathList.begin(), w->pathList.end(), "connect-test-host_snmp_query_0");
  ASSERT_NE(own, w->pathList.end());
  EXPECT_EQ(w->hostList[own - w->pathList.begin()], kHostName);
}

TEST_F(SessionListTest, ARepeatedNoticeStartsNothing) {
  const std::string list = sessionList({{"other-host_snmp_query_0", kOtherHost}});
  publish("_snmp_query_list", list);
  ASSERT_EQ(runs().size(), 1u);
  const int recorded = w->noRemoteUIs();
  // Again, and again inside a longer list of the same entries.
  publish("_snmp_query_list", list);
  publish("_snmp_query_list", sessionList({{"other-host_snmp_query_0", kOtherHost},
                                           {"other-host_snmp_query_0", kOtherHost}}));
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_EQ(w->noRemoteUIs(), recorded + 2);  // only the two markers
}

TEST_F(SessionListTest, ShellCharactersArriveUnchangedAndRunNothing) {
  const std::string touched = home + "/X";
  const std::vector<std::string> paths = {
      "a b;touch " + touched,
      "$(touch " + touched + ")",
      "`touch " + touched + "`|touch " + touched + " &",
  };
  Entries entries;
  for (const std::string& p : paths) entries.push_back({p, kOtherHost});
  publish("_snmp_query_list", sessionList(entries));
  std::vector<std::string> expected = paths;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(runsOf(runs(), "mibpeer"), expected);
  EXPECT_FALSE(std::filesystem::exists(touched));
}

TEST_F(SessionListTest, PathsThatWouldReadAsOptionsOrNothingStartNoViewer) {
  publish("_snmp_query_list", sessionList({{"-display", kOtherHost},
                                           {"--help", kOtherHost},
                                           {"", kOtherHost},
                                           {"fine-path", kOtherHost}}));
  EXPECT_EQ(runsOf(runs(), "mibpeer"), std::vector<std::string>{"fine-path"});
}

TEST_F(SessionListTest, RecordStopsAtItsSlotsWithoutMemoryErrors) {
  Entries entries;
  entries.push_back({"other-host_snmp_query_0", kOtherHost});
  for (int i = 1; i < 300; ++i) entries.push_back({"own_" + std::to_string(i), kHostName});
  peer.put(kSession, "_snmp_query_list", sessionList(entries));
  ASSERT_TRUE(pumpUntil([&] { return w->noRemoteUIs() == W::MAX_LIST_SLOTS; }));
  EXPECT_EQ(w->pathList.back(), "own_" + std::to_string(W::MAX_LIST_SLOTS - 1));

  // A full record takes no new window, so it starts none either. A chat
  // line sent after the list shows when the list was read.
  peer.put(kSession, "_tpmeter_test_list", sessionList({{"late_tpmeter_test_0", kOtherHost}}));
  peer.put(kSession, "_new_message", Wire().lengthText("bob").lengthText("sync").raw(std::string(1, '\0')).bytes);
  ASSERT_TRUE(pumpUntil([&] { return w->whiteBoard == "\nbob : sync"; }));
  EXPECT_EQ(w->noRemoteUIs(), W::MAX_LIST_SLOTS);
  EXPECT_EQ(runsOf(runs(), "mibpeer"), std::vector<std::string>{"other-host_snmp_query_0"});
  EXPECT_TRUE(runsOf(runs(), "benchpeer").empty());
}

TEST_F(SessionListTest, MalformedListsAreDroppedWhole) {
  const std::string one = Wire().lengthText("other-host_snmp_query_9").lengthText(kOtherHost).bytes;
  const std::string malformed[] = {
      Wire().i32(3).raw(one).bytes,                             // count larger than the entries sent
      Wire().i32(-1).raw(one).bytes,                            // negative count
      Wire().i32(1).i32(-4).raw("abcd").lengthText("h").bytes,  // negative path length
      Wire().i32(1).lengthText("p").i32(1000).raw("h").bytes,   // host length past the end
      Wire().i32(0x7fffffff).bytes,                             // count with no entries
      Wire().i32(2).raw(one).lengthText("only-a-path").bytes,   // last entry cut short
      std::string("\x00\x00", 2),                               // shorter than a count
  };
  for (const std::string& record : malformed) publish("_snmp_query_list", record);
  EXPECT_EQ(w->noRemoteUIs(), markers);
  EXPECT_TRUE(runs().empty());

  // The window still reads the next good list.
  publish("_snmp_query_list", Wire().i32(1).raw(one).bytes);
  EXPECT_EQ(runsOf(runs(), "mibpeer"), std::vector<std::string>{"other-host_snmp_query_9"});
}

TEST_F(SessionListTest, ListsPublishedBeforeConnectAreFetchedAtConnect) {
  W* late = openWindow("bob");
  peer.put(kSession, "_tpmeter_test_list", sessionList({{"other-host_tpmeter_test_7", kOtherHost}}));
  ASSERT_EQ(peer.stored(kSession, "_tpmeter_test_list"),
            sessionList({{"other-host_tpmeter_test_7", kOtherHost}}));
  ASSERT_TRUE(pumpUntil([&] { return hasPath(w, "other-host_tpmeter_test_7"); }));
  EXPECT_EQ(late->noRemoteUIs(), 0);
  connectToSession(late);
  ASSERT_TRUE(pumpUntil([&] { return hasPath(late, "other-host_tpmeter_test_7"); }));
  // One viewer for `w`, one for `late`: each window starts its own.
  EXPECT_EQ(runsOf(runs(), "benchpeer"),
            (std::vector<std::string>{"other-host_tpmeter_test_7", "other-host_tpmeter_test_7"}));
}

TEST_F(SessionListTest, AViewerThatCannotStartIsReported) {
  std::filesystem::remove(home + "/flowpeer");
  publish("_perfmon_list", sessionList({{"other-host_perfmon_3", kOtherHost}}));
  ASSERT_TRUE(pumpUntil([&] {
    for (const std::string& m : messages)
      if (m.find("Could not start the viewer flowpeer for other-host_perfmon_3") == 0) return true;
    return false;
  }));
  EXPECT_TRUE(runs().empty());
}

}  // namespace
}  // namespace connecttest
