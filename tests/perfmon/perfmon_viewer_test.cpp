// A viewer copy in this process, fed by a peer that plays the owner over a
// real session keyhub: it mirrors what arrives without putting anything
// back, runs Visualize once for every "_monitor" that arrives, and refuses
// a log file name from the network that points out of its working
// directory.

#include <cstring>

#include "Norv_collab_eventDB_c.h"
#include "connect_env.h"
#include "perfmon_env.h"

namespace {

using namespace perfmontest;
using S = Norv_sharedInterface_c;
using Client = Norv_collab_eventDBclient_c;

constexpr char kSharedPath[] = "other-host_perfmon_3";

class ViewerTest : public PerfmonTest {
 protected:
  void SetUp() override {
    PerfmonTest::SetUp();
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(peer.connectTo(session.port));
  }

  // A viewer copy on the shared path that has joined the session.
  P* joinedViewer() {
    windows.push_back(std::make_unique<P>(P::NOT_IN_CONTROL));
    P* w = windows.back().get();
    char path[sizeof kSharedPath];
    std::memcpy(path, kSharedPath, sizeof path);
    w->setPath(path);
    w->drawWindow();
    // What the connection window writes into the per-host store.
    Norv_internalClient_c relay(0);
    relay.init(nullptr, Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, "relay", 0);
    const std::string port = std::to_string(session.port);
    relay.put(relay.getPath(), S::COLLAB_SERVER, "127.0.0.1", 10);
    relay.put(relay.getPath(), S::COLLAB_PORT, port.c_str(), static_cast<int>(port.size()) + 1);
    relay.put(relay.getPath(), S::CONNECTED, "OK", 3);
    relay.blockingFetch(relay.getPath(), S::CONNECTED);
    EXPECT_TRUE(pumpUntil([&] { return w->eventClient->connectStatus == Client::CONNECTED; }));
    return w;
  }

  void peerPuts(const std::string& key, const std::string& value) { peer.put(kSharedPath, key, value); }

  KeyServer session;
  connecttest::RecordingClient peer;
};

TEST_F(ViewerTest, MirrorsReceivedValuesRunsAReceivedVisualizeOnceAndSendsNothingBack) {
  P* w = joinedViewer();
  peerPuts(P::PERFDAEMON_HOST, std::string("flows.example", 14));
  peerPuts(P::LOGFILE, std::string("flows.log", 10));
  peerPuts(P::SIZE, std::string("64", 3));
  peerPuts(P::Z_AXIS, std::string("4", 2));
  peerPuts(P::Y_AXIS, std::string("0", 2));
  peerPuts(P::X_AXIS, std::string("9", 2));  // no such item: only a faulty peer sends it
  peerPuts(P::MONITOR, P::GO);
  ASSERT_TRUE(pumpUntil([&] { return config() != "<absent>"; }));
  EXPECT_STREQ(w->perfDaemonIP->value(), "flows.example");
  EXPECT_EQ(w->zAxis->value(), 4);
  EXPECT_EQ(w->xAxis->value(), 3);
  EXPECT_EQ(config(), configFor("flows.example", "flows.log", "64", "TIME Time(sec) 10 5", "AVG_LAT Latency 10 10",
                                "STREAM_INFO StreamInfo 12 7", "JITTER Jitter 1 1"));
  EXPECT_EQ(readFile(work("flows.log")), "");
  std::vector<std::vector<std::string>> all = runs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], std::vector<std::string>{"norv.config"});

  // The same value again is another press.
  peerPuts(P::MONITOR, P::GO);
  ASSERT_TRUE(pumpUntil([&] { return visualiserRuns(tree.home).size() == 2; }));

  // Nothing went back to the session: the viewer is not in control.
  pumpFor(0.3);
  peer.process();
  EXPECT_TRUE(peer.of({P::PERFDAEMON_HOST, P::LOGFILE, P::SIZE, P::X_AXIS, P::Y_AXIS, P::Z_AXIS, P::MONITOR})
                  .empty());
  EXPECT_TRUE(dialogs.messages.empty());
}

// A received log name writes only a file of the working directory that does
// not begin with "." and ends in ".log", and that file is never emptied: a
// peer must not be able to empty or replace the viewer's own files.
TEST_F(ViewerTest, APeersLogNameNeverEmptiesOrCreatesAFileOutsideTheDotLogRule) {
  writeFile(work(".bashrc"), "alias ll='ls -l'\n");
  writeFile(work("notes.txt"), "my notes\n");
  writeFile(work("x.log"), "earlier flows\n");
  P* w = joinedViewer();
  const struct {
    std::string name;
    bool taken;
  } cases[] = {
      {".bashrc", false}, {"../x.log", false}, {"notes.txt", false}, {"notes.log.txt", false},
      {".log", false},    {".hidden.log", false}, {"x.log", true}, {"fresh.log", true},
  };
  int visualised = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.clear();
    fs::remove(work(P::CONFIG_FILE));
    peerPuts(P::LOGFILE, c.name + '\0');
    peerPuts(P::MONITOR, P::GO);
    if (c.taken) {
      ASSERT_TRUE(pumpUntil([&] { return config() != "<absent>"; }));
      EXPECT_NE(config().find("\nLOG_FILE " + c.name + "\n"), std::string::npos);
      ASSERT_TRUE(pumpUntil([&] { return runs().size() == static_cast<size_t>(visualised + 1); }));
      ++visualised;
      EXPECT_TRUE(dialogs.messages.empty());
    } else {
      ASSERT_TRUE(pumpUntil([&] { return !dialogs.messages.empty(); }));
      EXPECT_NE(dialogs.messages[0].find("\"" + c.name + "\" came from another copy and was refused"),
                std::string::npos)
          << dialogs.messages[0];
      EXPECT_EQ(config(), "<absent>");
      EXPECT_EQ(runs().size(), static_cast<size_t>(visualised));
    }
    EXPECT_EQ(std::string(w->logfile->value()), c.name);
  }
  EXPECT_EQ(readFile(work(".bashrc")), "alias ll='ls -l'\n");
  EXPECT_EQ(readFile(work("notes.txt")), "my notes\n");
  EXPECT_EQ(readFile(work("x.log")), "earlier flows\n");
  EXPECT_EQ(readFile(work("fresh.log")), "");
  EXPECT_FALSE(fs::exists(tree.root + "/x.log"));
  EXPECT_FALSE(fs::exists(work("notes.log.txt")));
  EXPECT_FALSE(fs::exists(work(".log")));
  EXPECT_FALSE(fs::exists(work(".hidden.log")));
}

TEST_F(ViewerTest, ALogFileNameFromTheNetworkOutsideTheWorkingDirectoryIsRefused) {
  const std::string outside = tree.root + "/outside.log";
  writeFile(outside, "precious\n");
  fs::create_symlink(outside, work("link.log"));
  P* w = joinedViewer();
  fs::create_directory(work("sub"));
  for (const std::string& name :
       {std::string("../outside.log"), outside, std::string("link.log"), std::string("sub/x.log")}) {
    SCOPED_TRACE(name);
    dialogs.clear();
    peerPuts(P::LOGFILE, name + '\0');
    peerPuts(P::MONITOR, P::GO);
    ASSERT_TRUE(pumpUntil([&] { return !dialogs.messages.empty(); }));
    EXPECT_EQ(std::string(w->logfile->value()), name);
    EXPECT_NE(dialogs.messages[0].find("the visualiser was not started"), std::string::npos);
    EXPECT_EQ(config(), "<absent>");
    EXPECT_EQ(readFile(outside), "precious\n");
    EXPECT_FALSE(fs::exists(work("sub/x.log")));
    EXPECT_EQ(runs().size(), 0u);
  }
  // A line break from the network never splits the file into more keys.
  dialogs.clear();
  peerPuts(P::LOGFILE, std::string("flows.log", 10));
  peerPuts(P::PERFDAEMON_HOST, std::string("h\nLOG_FILE ../outside.log", 26));
  peerPuts(P::MONITOR, P::GO);
  ASSERT_TRUE(pumpUntil([&] { return !dialogs.messages.empty(); }));
  EXPECT_NE(dialogs.messages[0].find("control characters"), std::string::npos);
  EXPECT_EQ(config(), "<absent>");
}

}  // namespace
