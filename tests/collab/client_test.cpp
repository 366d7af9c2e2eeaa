// The collaboration client: the bytes it puts, what sharing sends, and a
// share that fails and is tried again.

#include <dirent.h>
#include <unistd.h>

#include <FL/Fl_Check_Button.H>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <memory>
#include <set>
#include <string>

#include "Norv_collab_eventDB_c.h"
#include "Norv_internalControl_c.h"
#include "Norv_process.h"
#include "Norv_sharedInterface_c.h"
#include "TESSRAtest_hooks.h"
#include "capture.h"
#include "collab_env.h"
#include "norv_wire.h"
#include "test_window.h"

namespace {

constexpr char kPath[] = "hostA_testwin_0";
constexpr char kList[] = "_testwin_list";
using Table = Norv_eventHandler_c;
using norvtest::Wire;

// The count comes first, then each name behind its length and without a NUL, then a single zero
// byte that closes the whole list. For {"_a"} that is 1, 2, the two characters, 0.
std::string keyList(std::initializer_list<const char*> names) {
  Wire out;
  out.i32(static_cast<int64_t>(names.size()));
  for (const char* n : names) out.lengthText(n);
  return out.raw(std::string(1, '\0')).bytes;
}

// Values are put with their NUL, so text("abc") is four bytes long.
std::string text(const char* t) { return std::string(t, std::strlen(t) + 1); }

// Each entry is a window path followed by its host name. Unlike a key list, this has no closing
// zero byte.
std::string sessionList(std::initializer_list<std::pair<std::string, std::string>> entries) {
  Wire out;
  out.i32(static_cast<int64_t>(entries.size()));
  for (const auto& e : entries) out.lengthText(e.first).lengthText(e.second);
  return out.bytes;
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    // The capture connects before a test makes its client, so it is already listening when the
    // first put is forwarded.
    ASSERT_TRUE(capture.connect(server.port));
  }
  // The client comes back unconnected, so a test can put values before it shares them.
  std::unique_ptr<Norv_collab_eventDBclient_c> makeClient(const char* path) {
    auto c = std::make_unique<Norv_collab_eventDBclient_c>(0);
    c->setPath(path);
    c->setNoWidgets(20);
    c->setCommonPool(kList);
    for (const char* key : {"_a", "_b", "_c", "_e"}) c->manage(key, nullptr, Table::SELF, 0, nullptr, nullptr);
    return c;
  }
  // The (path, key) of every put captured until the marker put by `c`.
  std::string putsUntilMarker(Norv_collab_eventDBclient_c& c) {
    c.updateServer("_marker_value");  // no such value: nothing is sent
    // Puts stay local while sharing is off, so the state is forced on to let the marker reach the
    // server. It stays on afterwards.
    c.shareState = Norv_sharedInterface_c::SHARE_STATE_ON;
    c.put("_marks", "_m", "m", 2);
    std::string seen;
    for (;;) {
      CapturedPut p = capture.next();
      // An empty raw text means the wait ran out. Stopping there as well keeps a lost marker from
      // looping forever.
      if (p.raw.empty() || p.path == "_marks") return seen;
      seen += p.path + ":" + p.key + ";";
    }
  }
  KeyServer server;
  Capture capture;
};

TEST_F(ClientTest, PutMessagesHaveTheExactBytesAndAFirstWriteAlsoPutsTheKeyList) {
  auto c = makeClient(kPath);
  ASSERT_EQ(c->shareMyStuff("127.0.0.1", server.port, Norv_collab_eventDBclient_c::SEND_DATA),
            Norv_collab_eventDBclient_c::CONNECTED);
  // Sharing an empty window sends no values, only its session-list entry.
  EXPECT_EQ(capture.next().key, kList);
  // Writing the session entry is a first write too, so a key list follows it. Both are read here,
  // or the steps below would compare their own puts with these.
  EXPECT_EQ(capture.next().key, "KEYLIST");

  struct Step {
    const char* path;
    const char* key;
    std::string value;
    std::string expectedKeyList;  // "" = no KEYLIST put follows
  };
  const Step steps[] = {
      // The session-list key is in the table and was written when the
      // window was published, so every list names it.
      {kPath, "_a", text("abc"), keyList({kList, "_a"})},             // first write
      {kPath, "_a", text("de"), ""},                                  // second write
      {nullptr, "_b", text("v"), keyList({kList, "_a", "_b"})},       // no path
      {kPath, "_e", std::string(), keyList({kList, "_a", "_b", "_e"})},  // empty value
      {kPath, "_e", std::string(), keyList({kList, "_a", "_b", "_e"})},  // still never written
  };
  // The steps share one client, so their order matters: each expected key list builds on the keys
  // written by the steps before it.
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.key) + " <- " + std::to_string(s.value.size()) + " bytes");
    c->put(s.path, s.key, s.value.data(), static_cast<int>(s.value.size()));
    CapturedPut value = capture.next();
    EXPECT_EQ(value.raw, putMessage(s.path, s.key, s.value));
    // The 13 bytes are the leading byte and three four-byte lengths. The first step gives 13 + 16
    // + 3 + 4 = 36; the step without a path gives 13 + 0 + 3 + 2 = 18.
    EXPECT_EQ(value.raw.size(), 13 + (s.path ? std::strlen(s.path) + 1 : 0) + std::strlen(s.key) + 1 + s.value.size());
    if (!s.expectedKeyList.empty()) {
      // The list is read only where one is expected. A surplus list would be taken for the next
      // step's value and fail there.
      CapturedPut list = capture.next();
      EXPECT_EQ(list.raw, putMessage(s.path, "KEYLIST", s.expectedKeyList));
    }
  }
  EXPECT_EQ(putsUntilMarker(*c), "");
}

TEST_F(ClientTest, SharingSendsTheKeyListThenEveryValueInListOrderThenTheSessionEntry) {
  auto c = makeClient(kPath);
  // Written out of order and with "_b" put twice, so the checks below can tell list order from
  // write order and show that just the latest value is sent. "_c" and "_e" have no value and must
  // not be named.
  c->put(kPath, "_b", "2", 2);
  c->put(kPath, "_a", "1", 2);
  c->put(kPath, "_b", "22", 3);
  ASSERT_EQ(c->shareMyStuff("127.0.0.1", server.port, Norv_collab_eventDBclient_c::SEND_DATA),
            Norv_collab_eventDBclient_c::CONNECTED);
  const std::string host = norvHostName();
  CapturedPut p = capture.next();
  EXPECT_EQ(p.raw, putMessage(kPath, "KEYLIST", keyList({"_a", "_b"})));
  EXPECT_EQ(capture.next().raw, putMessage(kPath, "_a", text("1")));
  EXPECT_EQ(capture.next().raw, putMessage(kPath, "_b", text("22")));
  EXPECT_EQ(capture.next().raw, putMessage("_collaborate", kList, sessionList({{kPath, host}})));
  // The session entry is now written, so its key joins the list, ahead of "_a" and "_b".
  EXPECT_EQ(capture.next().raw, putMessage("_collaborate", "KEYLIST", keyList({kList, "_a", "_b"})));

  // Not shared: puts stay here. Shared again: everything goes again.
  c->dontShareNow();
  c->put(kPath, "_c", "3", 2);
  c->put(kPath, "_a", "11", 3);
  // Silence is the expected result here, so the wait is cut to 300 ms instead of the default three
  // seconds.
  EXPECT_TRUE(capture.next(300).raw.empty());
  // Turning sharing off kept the connection, hence the different result code. The values put in
  // the meantime must still go out.
  EXPECT_EQ(c->shareMyStuff("127.0.0.1", server.port, Norv_collab_eventDBclient_c::SEND_DATA),
            Norv_collab_eventDBclient_c::ALREADY_CONNECTED);
  // (The list key has no value at the window's path: it is named and skipped.)
  EXPECT_EQ(putsUntilMarker(*c), std::string(kPath) + ":KEYLIST;" + kPath + ":_a;" + kPath + ":_b;" + kPath + ":_c;");

  // A second window appends its entry to the stored list.
  auto other = makeClient("hostA_testwin_1");
  ASSERT_EQ(other->shareMyStuff("127.0.0.1", server.port, Norv_collab_eventDBclient_c::SEND_DATA),
            Norv_collab_eventDBclient_c::CONNECTED);
  CapturedPut list;
  // Other puts can arrive before the session list, so they are skipped. An empty raw text ends the
  // loop if the list never comes.
  do {
    list = capture.next();
  } while (!list.raw.empty() && list.key != kList);
  EXPECT_EQ(list.raw, putMessage("_collaborate", kList, sessionList({{kPath, host}, {"hostA_testwin_1", host}})));
}

TEST_F(ClientTest, AMalformedStoredSessionListIsReplacedNotTrusted) {
  // The count claims a billion entries, and the first length promises five bytes where two follow.
  // A reader that believed either number would run past the data.
  capture.put("_collaborate", kList, Wire().i32(1000000000).i32(5).raw("ab").bytes);
  capture.put("_collaborate", "_sync", "x");  // the server has the list once this is back
  auto c = makeClient(kPath);
  ASSERT_EQ(c->shareMyStuff("127.0.0.1", server.port, Norv_collab_eventDBclient_c::SEND_DATA),
            Norv_collab_eventDBclient_c::CONNECTED);
  // The new list holds this window's entry alone, with nothing carried over from the malformed
  // one.
  EXPECT_EQ(capture.next().raw, putMessage("_collaborate", kList, sessionList({{kPath, norvHostName()}})));
}

// Sockets of this process that are UDP sockets.
int udpSockets() {
  // The table in /proc/net/udp also lists sockets of other processes, so its inodes are collected
  // first and then matched against this process's own descriptors.
  std::set<std::string> inodes;
  std::ifstream udp("/proc/net/udp");
  std::string line;
  // The first line holds the column headings.
  std::getline(udp, line);
  while (std::getline(udp, line)) {
    std::istringstream fields(line);
    std::string f;
    // Ten reads leave the tenth column, the inode, in f.
    for (int i = 0; i < 10 && fields >> f; ++i) {
    }
    inodes.insert(f);
  }
  int count = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) {
    char target[256];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    // The "." and ".." entries are not links, so readlink fails on them and they are passed over.
    if (n <= 0) continue;
    // readlink writes no terminator; the buffer size passed above leaves one byte free for it.
    target[n] = 0;
    std::string t = target;
    // For "socket:[12345]", 14 characters long, substr(8, 5) cuts out "12345".
    if (t.rfind("socket:[", 0) == 0 && inodes.count(t.substr(8, t.size() - 9))) ++count;
  }
  closedir(d);
  return count;
}

TEST(ShareRetry, UnreachableServerFailsWithBothMessagesAndALaterShareSucceedsWithoutDuplicates) {
  KeyServer perHost;
  ASSERT_TRUE(perHost.start());
  // The window reaches its per-host server through the default port number, which is mapped here
  // to the port this test's server really uses.
  TESSRAtest_mapPort(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, perHost.port);
  DialogRecorder dialogs;
  Norv_testWindow_c w(Norv_sharedInterface_c::IN_CONTROL);
  w.build();
  // The port is held until the collaboration server takes it over, so the first share fails and
  // the retry can use the same number.
  HeldPort held;
  const int collabPort = held.port();
  w.setCollabServerIp("127.0.0.1");
  w.setCollabServerPort(collabPort);

  w.toggleShare();
  ASSERT_EQ(dialogs.messages.size(), 2u);
  EXPECT_EQ(dialogs.messages[0], "Seems like the central server is not running or you entered an invalid name");
  EXPECT_EQ(dialogs.messages[1], "Could not connect to the db server -please check if it is running");
  EXPECT_EQ(w.shareView->value(), 0);
  EXPECT_EQ(w.shareState, Norv_sharedInterface_c::SHARE_STATE_OFF);
  // Counted after the failed share, as the baseline that shows whether the retry leaves an extra
  // UDP socket behind.
  const int udpAfterFailure = udpSockets();

  KeyServer collab;
  // The port must be let go before the server can bind it.
  held.release();
  ASSERT_TRUE(collab.startOn(collabPort));
  w.toggleShare();
  EXPECT_EQ(w.shareState, Norv_sharedInterface_c::SHARE_STATE_ON);
  EXPECT_EQ(w.eventClient->connectStatus, Norv_collab_eventDBclient_c::CONNECTED);
  // One observer after two attempts shows that the failed share left no second registration.
  EXPECT_EQ(w.eventClient->getNumObservers(), 1);
  EXPECT_EQ(udpSockets(), udpAfterFailure);
  EXPECT_EQ(dialogs.messages.size(), 2u);

  // Unshare and share again: the same connection, no second watch needed.
  const int fd = w.eventClient->getClientSockFd();
  // The first toggle turns sharing off and the second turns it on again; an unchanged descriptor
  // shows that the connection was reused.
  w.toggleShare();
  w.toggleShare();
  EXPECT_EQ(w.shareState, Norv_sharedInterface_c::SHARE_STATE_ON);
  EXPECT_EQ(w.eventClient->getClientSockFd(), fd);
  TESSRAtest_clearAll();
}

}  // namespace
