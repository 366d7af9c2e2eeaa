// The per-host client: window numbering, the late viewer, events and
// malformed event records, against a real per-host server.

#include <FL/Fl_Input.H>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "Norv_collab_eventDB_c.h"
#include "Norv_internalControl_c.h"
#include "Norv_process.h"
#include "TESSRAnet_datapack_c.h"
#include "TESSRAnet_socketbase_c.h"
#include "TESSRAtest_hooks.h"
#include "capture.h"
#include "collab_env.h"
#include "norv_wire.h"
#include "test_window.h"

namespace {

using S = Norv_sharedInterface_c;
using norvtest::Wire;
// The tests here put and read the per-host server's values under this one path. Shared widget
// values travel through a separate session server.
constexpr char kInternals[] = "_internals_path";

// A second window kind with its own path pattern and counter key. Its first window must get number
// 0 however many test windows exist, with a path ending in "_other_0".
const Norv_windowKind kOtherKind = {
    "%s_other_%d", "_other_id", "_other_list", "_control", "Could not connect", nullptr, "\nOther Id # %d\n",
};

// Tests use the relay, a plain client without a window, to put settings and events and to read the
// store, while the windows under test open clients of their own to the same server.
class PerHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(perHost.start());
    // Clients ask for the fixed default port, so the mapping to this test's server must stand
    // before the relay or a window connects. TearDown removes it so that the next test can set its
    // own.
    TESSRAtest_mapPort(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, perHost.port);
    relay = std::make_unique<Norv_internalClient_c>(0);
    relay->init(nullptr, Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, "relay", 0);
  }
  void TearDown() override { TESSRAtest_clearAll(); }

  // Waiting here until the window is initialized makes the order of creation the order of
  // numbering. A timeout is reported, but the window is still returned.
  std::unique_ptr<Norv_testWindow_c> ownerWindow(const Norv_windowKind& kind = Norv_testWindow_c::kind) {
    auto w = std::make_unique<Norv_testWindow_c>(S::IN_CONTROL, kind);
    w->build();
    EXPECT_TRUE(pumpUntil([&] { return w->internalClient->getLocalListener()->isInitialized() != 0; }));
    return w;
  }
  // The per-host store's value of a key, as the server holds it now.
  std::string stored(const char* key) {
    // Fetching first asks the server anew, so the answer does not rest on what the relay happens
    // to hold.
    if (relay->blockingFetch(kInternals, key) != TESSRAdb_client_c::OK) return "<absent>";
    int size = 0;
    std::unique_ptr<char[]> v(relay->get(kInternals, key, &size));
    // Built from the size, the string keeps the terminating zero, so callers compare with
    // std::string("3", 2) and not with "3".
    return v ? std::string(v.get(), size) : "";
  }
  // CONNECTED goes last because its arrival starts the session in a window, which needs the
  // address and port by then.
  void connectSession(int port) {
    std::string p = std::to_string(port);
    relay->put(kInternals, S::COLLAB_SERVER, "127.0.0.1", 10);
    relay->put(kInternals, S::COLLAB_PORT, p.c_str(), static_cast<int>(p.size()) + 1);
    relay->put(kInternals, S::CONNECTED, "OK", 3);
  }
  KeyServer perHost;
  std::unique_ptr<Norv_internalClient_c> relay;
};

TEST_F(PerHostTest, WindowsOfOneKindAreNumberedInOrderAndKindsCountApart) {
  auto a0 = ownerWindow();
  auto a1 = ownerWindow();
  auto a2 = ownerWindow();
  auto b0 = ownerWindow(kOtherKind);
  EXPECT_EQ(a0->id, 0);
  EXPECT_EQ(a1->id, 1);
  EXPECT_EQ(a2->id, 2);
  EXPECT_EQ(b0->id, 0);
  EXPECT_EQ(std::string(a2->pathName), norvHostName() + "_testwin_2");
  EXPECT_EQ(std::string(a2->eventClient->getPath()), a2->pathName);
  EXPECT_EQ(std::string(b0->pathName), norvHostName() + "_other_0");
  // The counter holds the next free number, not the last one given: after windows 0, 1 and 2 it is
  // "3".
  EXPECT_EQ(stored("_testwin_id"), std::string("3", 2));
  EXPECT_EQ(stored("_other_id"), std::string("1", 2));

  // Once numbered, a repeated or emptied counter changes nothing and puts
  // nothing.
  relay->put(kInternals, "_testwin_id", "7", 2);
  relay->put(kInternals, "_testwin_id", "", 0);
  pumpFor(0.3);
  EXPECT_EQ(a0->id, 0);
  EXPECT_EQ(a2->id, 2);
  // The emptied counter reads as absent, which also shows that no window wrote it again.
  EXPECT_EQ(stored("_testwin_id"), "<absent>");
}

TEST_F(PerHostTest, ALateViewerJoinsAfterAnOwnerWindowRewroteTheHostKeyList) {
  KeyServer session;
  ASSERT_TRUE(session.start());
  connectSession(session.port);
  auto owner = ownerWindow();  // its counter write replaces the host's KEYLIST
  ASSERT_TRUE(pumpUntil([&] { return owner->shareView->active() != 0; }));
  // Typed before sharing and before the viewer exists, so the viewer can only get this text by
  // catching up from the session server.
  owner->typeInto(1, "before the viewer");
  owner->toggleShare();
  ASSERT_EQ(owner->shareState, S::SHARE_STATE_ON);
  // A window whose counter answer came before the session settings leaves
  // a host KEYLIST that names only its counter.
  Capture raw;
  ASSERT_TRUE(raw.connect(perHost.port));
  // A valid list record naming one key: the count 1, the name with its length, and the closing pad
  // byte.
  const std::string counterOnly = Wire().i32(1).lengthText("_testwin_id").raw(std::string(1, '\0')).bytes;
  raw.put(kInternals, "KEYLIST", counterOnly);
  // The shortened list must be on the server before the viewer is built, or the viewer could still
  // meet the fuller one.
  ASSERT_TRUE(pumpUntil([&] { return stored("KEYLIST") == counterOnly; }));

  auto viewer = std::make_unique<Norv_testWindow_c>(S::NOT_IN_CONTROL);
  viewer->setPath(owner->pathName);
  viewer->build();
  ASSERT_TRUE(pumpUntil([&] { return std::string(viewer->first->value()) == "before the viewer"; }));
  EXPECT_EQ(viewer->eventClient->connectStatus, Norv_collab_eventDBclient_c::CONNECTED);
  EXPECT_EQ(viewer->id, 0);  // viewers take no number
}

TEST_F(PerHostTest, AnotherWindowsPublicationDoesNotSpendAWaitingViewersCatchUp) {
  KeyServer session;
  ASSERT_TRUE(session.start());
  connectSession(session.port);
  auto ownerA = ownerWindow();
  auto ownerB = ownerWindow();
  ASSERT_TRUE(pumpUntil([&] { return ownerA->shareView->active() && ownerB->shareView->active(); }));
  auto viewer = std::make_unique<Norv_testWindow_c>(S::NOT_IN_CONTROL);
  // The path ties the viewer to ownerA, so ownerB's values are not what it waits for.
  viewer->setPath(ownerA->pathName);
  viewer->build();
  ASSERT_TRUE(pumpUntil([&] { return viewer->eventClient->connectStatus == Norv_collab_eventDBclient_c::CONNECTED; }));
  Norv_eventHandler_c* table = viewer->eventClient->getListener();
  EXPECT_EQ(table->isCatchUpDone(), 0);  // nothing shared yet

  ownerB->typeInto(1, "b");
  ownerB->toggleShare();  // its first publication puts a KEYLIST at the session path
  // The check below means something only once ownerB's list has reached the viewer; before that
  // the flag would be 0 anyway.
  ASSERT_TRUE(pumpUntil([&] {
    int size = 0;
    std::unique_ptr<char[]> list(viewer->eventClient->get(S::COLLABORATE_PATH, "KEYLIST", &size));
    return list != nullptr;
  }));
  // The catch-up runs only once, so spending it on ownerB's list would leave the viewer without
  // the values ownerA shares later.
  EXPECT_EQ(table->isCatchUpDone(), 0);

  ownerA->typeInto(1, "a");
  ownerA->toggleShare();
  ASSERT_TRUE(pumpUntil([&] { return table->isCatchUpDone() == 1; }));
  ASSERT_TRUE(pumpUntil([&] { return std::string(viewer->first->value()) == "a"; }));
}

TEST_F(PerHostTest, AnEventIsAnEightPlusFourPlusNByteRecordThatEveryWindowReceives) {
  relay->put(kInternals, S::USERNAME, "ann", 4);  // the host's KEYLIST exists before the window
  auto w = ownerWindow();
  ASSERT_TRUE(pumpUntil([&] { return w->userName != nullptr; }));
  const double before = TESSRAnet_socketbase_c::getTimeInSecs();
  // A time of 0 asks for the current time, which must fall between before and five seconds later.
  // Any other time, like 1234.5 below, is passed on as given.
  relay->sendEvent("abc", 0);
  relay->sendEvent("later", 1234.5);
  int size = 0;
  // Both events use one key, so the relay now holds only the second: 8 bytes of time, 4 of length,
  // and "later" with its zero, 18 in all. The window must still have received both.
  std::unique_ptr<char[]> record(relay->get(kInternals, S::DEFAULT_EVENT, &size));
  ASSERT_EQ(size, 8 + 4 + 6);
  ASSERT_TRUE(pumpUntil([&] { return w->events.size() == 2; }));
  EXPECT_EQ(w->events[0].second, "abc");
  EXPECT_GE(w->events[0].first, before);
  EXPECT_LT(w->events[0].first, before + 5);
  EXPECT_EQ(w->events[1], std::make_pair(1234.5, std::string("later")));
  TESSRAnet_datapack_c unpack;
  unpack.initUnpack(record.get(), size);
  double t = 0;
  int n = 0;
  unpack.unpackDouble(&t);
  unpack.unpackInt(&n);
  EXPECT_EQ(t, 1234.5);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(std::string(record.get() + 12, 6), std::string("later", 6));
}

TEST_F(PerHostTest, MalformedEventRecordsChangeNothingAndCrashNothing) {
  auto w = ownerWindow();
  Capture raw;
  ASSERT_TRUE(raw.connect(perHost.port));
  // Filler for the 8-byte time field, so that the bad rows which use it are wrong only in their
  // length or text.
  const std::string time(8, '\x41');
  const std::string bad[] = {
      "",                                         // empty: ignored by rule
      std::string(11, 'x'),                       // shorter than the header
      Wire().raw(time).i32(-1).raw("abc").bytes,                    // negative length
      Wire().raw(time).i32(0).bytes,                                // no text at all
      Wire().raw(time).i32(10).raw(std::string("abc\0", 4)).bytes,  // longer than the record
      Wire().raw(time).i32(1 << 30).bytes,                          // huge
      Wire().raw(time).i32(3).raw("abc").bytes,                     // no terminating byte
  };
  for (const std::string& value : bad) raw.put(kInternals, S::DEFAULT_EVENT, value);
  // The good record comes last on the same connection, so once "ok" has been heard the bad ones
  // before it have been handled.
  raw.put(kInternals, S::DEFAULT_EVENT, Wire().raw(time).i32(3).raw(std::string("ok\0", 3)).bytes);
  ASSERT_TRUE(pumpUntil([&] { return !w->events.empty(); }));
  pumpFor(0.1);
  ASSERT_EQ(w->events.size(), 1u);
  EXPECT_EQ(w->events[0].second, "ok");
}

// A window that only records what the per-host table calls.
struct Recorder : S {
  void sessionStarted() override { ++sessions; }
  void setInterfaceId(int) override { ++numbered; }
  // The receiver owns the text: it is copied into the log and then freed with delete[], so it must
  // come from new[].
  void announceEvent(double, char* text, int kind) override {
    texts += std::string(text) + "/" + std::to_string(kind) + ";";
    delete[] text;
  }
  int sessions = 0, numbered = 0;
  std::string texts;
};

TEST_F(PerHostTest, AnEventsOnlyClientStartsSessionsAndHearsEventsButTakesNoNumber) {
  // Declared before the client that calls it, so it is destroyed after that client.
  Recorder ui;
  Norv_internalClient_c events(S::EVENT_CLIENT_ONLY);
  events.init(nullptr, Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, "events", 0);
  events.triggerThisUI(&ui);
  relay->put(kInternals, S::CONNECTED, "NO", 3);  // any value counts
  relay->sendEvent("mark", 5.0);
  relay->put(kInternals, "_testwin_id", "4", 2);
  ASSERT_TRUE(pumpUntil([&] {
    // No window drives this client, so the wait itself has to process its messages.
    events.processMessages();
    return ui.sessions >= 1 && !ui.texts.empty();
  }));
  EXPECT_EQ(ui.texts, "mark/8;");
  EXPECT_EQ(ui.numbered, 0);
}

}  // namespace
