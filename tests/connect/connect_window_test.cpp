// Connect, the user list and the chat of the connection window.
#include <FL/Fl_Multiline_Output.H>
#include <FL/Fl_Select_Browser.H>

#include <algorithm>

#include "connect_env.h"

namespace connecttest {
namespace {

using W = Norv_collab_connect_c;

const char kHostKeys[][16] = {"_collab_server", "_collab_port", "_connected"};
std::vector<std::string> hostKeys() { return {kHostKeys[0], kHostKeys[1], kHostKeys[2]}; }

std::vector<std::string> browserLines(Fl_Select_Browser* b) {
  std::vector<std::string> out;
  for (int i = 1; i <= b->size(); ++i) out.push_back(b->text(i));
  return out;
}

std::string board(W* w) { return w->chatWindow->value(); }

// ---------------------------------------------------------------------------
// Connect

TEST_F(ConnectTest, FailedConnectWritesNothingAndMayBeRetried) {
  norvtest::KeyhubProcess gone;
  ASSERT_TRUE(gone.start());
  const int closedPort = gone.port();
  gone.stop();

  W* w = openWindow();
  messages.clear();
  pressConnect(w, std::to_string(closedPort));
  EXPECT_EQ(messages, std::vector<std::string>{"Connection failed-check if the server is running"});
  EXPECT_EQ(w->connectStatus, 0);
  // A Port that is no port is refused as such, naming the field: the
  // server was never asked.
  for (const std::string portText : {"abc", "70000", "0", "+80", " 80", "80 ", "-1", ""}) {
    SCOPED_TRACE(portText);
    messages.clear();
    pressConnect(w, portText);
    EXPECT_EQ(messages, std::vector<std::string>{"Port must be a whole number from 1 to 65535; \"" + portText +
                                                 "\" is not.\nNo connection was tried."});
    EXPECT_EQ(w->connectStatus, 0);
  }
  syncHostStore(w, "after failures");
  EXPECT_TRUE(hostStore.of(hostKeys()).empty());

  // Connect may be pressed again once the server runs.
  connectToSession(w);
}

TEST_F(ConnectTest, ConnectTellsTheHostInOrderAndASecondConnectIsRefused) {
  W* w = openWindow();
  const std::string portText = std::to_string(session.port());
  pressConnect(w, portText);
  EXPECT_EQ(messages, std::vector<std::string>{
                          "You are now in a collaborative session, connected to 127.0.0.1. \n"
                          "You can choose the inerfaces you like to share"});
  EXPECT_EQ(w->connectStatus, W::CONNECTED);
  EXPECT_EQ(w->portNo, session.port());
  syncHostStore(w, "after connect");
  std::vector<Notice> told = hostStore.of(hostKeys());
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[0].key, "_collab_server");
  EXPECT_EQ(told[0].value, std::string("127.0.0.1", 10));
  EXPECT_EQ(told[1].key, "_collab_port");
  EXPECT_EQ(told[1].value, portText + '\0');
  EXPECT_EQ(told[2].key, "_connected");
  EXPECT_EQ(told[2].value, std::string("OK", 3));
  // The session cannot move under the host's windows any more.
  EXPECT_FALSE(w->host->active());
  EXPECT_FALSE(w->port->active());

  messages.clear();
  Norv_collab_connect_c::connectCallback(w->connect, w);
  EXPECT_EQ(messages, std::vector<std::string>{"You are already connected"});
  syncHostStore(w, "after second connect");
  EXPECT_EQ(hostStore.of(hostKeys()).size(), 3u);
}

// An edit of a field moved every window of the host to the edited server,
// also when the Connect that followed failed: a second connection window
// broke the sharing of the host's windows on the first one's session.
TEST_F(ConnectTest, FieldEditsAndAFailedConnectLeaveTheHostOnItsSession) {
  W* first = openWindow();
  connectToSession(first);
  syncHostStore(first, "after connect");
  const std::vector<Notice> before = hostStore.of(hostKeys());
  ASSERT_EQ(before.size(), 3u);

  W* second = openWindow();
  second->host->value("collab.example");
  W::hostCallback(second->host, second);
  second->port->value("9000");
  W::portCallback(second->port, second);
  norvtest::KeyhubProcess gone;
  ASSERT_TRUE(gone.start());
  const int closedPort = gone.port();
  gone.stop();
  pressConnect(second, std::to_string(closedPort));
  EXPECT_EQ(second->connectStatus, 0);
  syncHostStore(second, "after the failed connect");
  EXPECT_EQ(hostStore.of(hostKeys()).size(), before.size());
}

TEST_F(ConnectTest, LostSessionServerIsReportedOnceAndConnectWorksAgain) {
  W* w = openWindow();
  connectToSession(w);
  session.stop();
  const std::string lost = "The connection to the collaboration server was lost. Press Connect again once it runs.";
  ASSERT_TRUE(pumpUntil([&] { return shown(lost); }));
  // A watch left on the dead socket would report it on every turn of the loop.
  for (int i = 0; i < 20; ++i) Fl::wait(0.01);
  norvFlushDialogs();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), lost), 1);
  EXPECT_EQ(w->connectStatus, 0);
  EXPECT_TRUE(w->host->active());

  // The fields are open again: Connect to a server that runs.
  ASSERT_TRUE(session.start());
  messages.clear();
  pressConnect(w, std::to_string(session.port()));
  EXPECT_EQ(w->connectStatus, W::CONNECTED);
}

// ---------------------------------------------------------------------------
// User list

TEST_F(ConnectTest, FirstConnectPublishesTheOwnNameSetBeforeConnect) {
  W* w = openWindow("abc");
  EXPECT_EQ(browserLines(w->users), std::vector<std::string>{"abc"});
  connectToSession(w);
  RecordingClient peer;
  ASSERT_TRUE(peer.connectTo(session.port()));
  EXPECT_EQ(peer.stored(kSession, "_user_list"), Wire().i32(1).lengthText("abc").bytes);
}

TEST_F(ConnectTest, TwoHostsBothEndWithBothNames) {
  W* a = openWindow("alice");
  W* b = openWindow("bob");
  connectToSession(a);
  connectToSession(b);
  const std::vector<std::string> both = {"alice", "bob"};
  ASSERT_TRUE(pumpUntil([&] { return a->userList == both && b->userList == both; }));
  EXPECT_EQ(browserLines(a->users), both);
  EXPECT_EQ(browserLines(b->users), both);
  RecordingClient peer;
  ASSERT_TRUE(peer.connectTo(session.port()));
  EXPECT_EQ(peer.stored(kSession, "_user_list"), Wire().i32(2).lengthText("alice").lengthText("bob").bytes);
}

TEST_F(ConnectTest, SetWithAnEmptyFieldTakesTheHostName) {
  W* w = openWindow("abc");
  w->nick->value("");
  W::userNameCallback(nullptr, w);
  EXPECT_STREQ(w->nick->value(), kHostName);
  EXPECT_EQ(w->userName, kHostName);
  EXPECT_EQ(w->userList, std::vector<std::string>{kHostName});
  syncHostStore(w, "after set");
  std::vector<Notice> names = hostStore.of({"_username"});
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back().value, std::string(kHostName) + '\0');
}

TEST_F(ConnectTest, ReceivedUserListsAreBoundedAndMalformedOnesDropped) {
  W* w = openWindow("abc");
  connectToSession(w);
  RecordingClient peer;
  ASSERT_TRUE(peer.connectTo(session.port()));

  // More names than the list has slots: the first ones are kept, and the
  // own name, with no slot left, is not forced in.
  std::string many = Wire().i32(300).bytes;
  for (int i = 0; i < 300; ++i) many += Wire().lengthText("user" + std::to_string(i)).bytes;
  peer.put(kSession, "_user_list", many);
  ASSERT_TRUE(pumpUntil([&] { return w->noUsers() == W::MAX_LIST_SLOTS; }));
  EXPECT_EQ(w->userList.front(), "user0");
  EXPECT_EQ(w->userList.back(), "user255");
  EXPECT_EQ(w->users->size(), W::MAX_LIST_SLOTS);

  const std::vector<std::string> kept = w->userList;
  const std::string malformed[] = {
      Wire().i32(2).lengthText("x").bytes,           // count larger than the names sent
      Wire().i32(-1).bytes,                          // negative count
      Wire().i32(1).i32(-5).raw("abc").bytes,        // negative length
      Wire().i32(1).i32(100).raw("abc").bytes,       // length past the end
      Wire().i32(0x7fffffff).lengthText("x").bytes,  // count that would size a huge table
  };
  for (const std::string& record : malformed) {
    peer.put(kSession, "_user_list", record);
    // A well-formed list behind it shows when the malformed one was read.
    peer.put(kSession, "_user_list", Wire().i32(1).lengthText("marker").bytes);
    ASSERT_TRUE(pumpUntil([&] { return w->userList == std::vector<std::string>{"marker", "abc"}; }));
    peer.put(kSession, "_user_list", many);
    ASSERT_TRUE(pumpUntil([&] { return w->userList == kept; }));
  }
}

// ---------------------------------------------------------------------------
// Chat

TEST_F(ConnectTest, ChatLineTravelsAsItsRecordAndShowsOnBothHosts) {
  W* a = openWindow("abc");
  W* b = openWindow("bob");
  connectToSession(a);
  connectToSession(b);
  RecordingClient peer;
  ASSERT_TRUE(peer.connectTo(session.port()));

  a->message->value("hello");
  W::sendCallback(a->send, a);
  EXPECT_STREQ(a->message->value(), "");
  EXPECT_EQ(board(a), "\nabc : hello");
  ASSERT_TRUE(pumpUntil([&] { return board(b) == "\nabc : hello"; }));
  const std::string record = peer.stored(kSession, "_new_message");
  EXPECT_EQ(record.size(), 17u);
  EXPECT_EQ(record, Wire().i32(3).raw("abc").i32(5).raw("hello").raw(std::string(1, '\0')).bytes);
  EXPECT_EQ(b->recvMessage, std::vector<char>(record.begin(), record.end()));

  // Enter in the input sends as the button does; lines accumulate.
  b->message->value("hi abc");
  W::sendCallback(b->message, b);
  ASSERT_TRUE(pumpUntil([&] { return board(a) == "\nabc : hello\nbob : hi abc"; }));
  EXPECT_EQ(board(b), "\nabc : hello\nbob : hi abc");
}

TEST_F(ConnectTest, SendBeforeConnectShowsTheLineButSendsNothing) {
  W* w = openWindow("abc");
  w->message->value("hello");
  W::sendCallback(w->send, w);
  EXPECT_EQ(messages, std::vector<std::string>{"Not yet connected to a collaborative session"});
  EXPECT_EQ(board(w), "\nabc : hello");
  EXPECT_STREQ(w->message->value(), "hello");
  RecordingClient peer;
  ASSERT_TRUE(peer.connectTo(session.port()));
  EXPECT_EQ(peer.stored(kSession, "_new_message"), "<absent>");
}

TEST_F(ConnectTest, EmptyInputShowsNothingAndAsksForText) {
  W* w = openWindow("abc");
  connectToSession(w);
  messages.clear();
  w->message->value("");
  W::sendCallback(w->send, w);
  EXPECT_EQ(messages, std::vector<std::string>{"Well, say something to send!"});
  EXPECT_EQ(board(w), "");
  RecordingClient peer;
  ASSERT_TRUE(peer.connectTo(session.port()));
  EXPECT_EQ(peer.stored(kSession, "_new_message"), "<absent>");
}

TEST_F(ConnectTest, MalformedChatRecordsChangeNothing) {
  W* w = openWindow("abc");
  connectToSession(w);
  RecordingClient peer;
  ASSERT_TRUE(peer.connectTo(session.port()));
  const std::string good = Wire().lengthText("bob").lengthText("hi").raw(std::string(1, '\0')).bytes;
  const std::string malformed[] = {
      Wire().i32(100).raw("bob").bytes,                  // name longer than the record
      Wire().i32(-1).lengthText("hi").bytes,             // negative name length
      Wire().lengthText("bob").i32(50).raw("hi").bytes,  // text longer than the record
      Wire().lengthText("bob").bytes,                    // no text at all
  };
  std::string expected;
  for (const std::string& record : malformed) {
    peer.put(kSession, "_new_message", record);
    peer.put(kSession, "_new_message", good);
    expected += "\nbob : hi";
    ASSERT_TRUE(pumpUntil([&] { return board(w) == expected; }));
  }
  // A NUL inside a received text ends it, as it ends the sender's C string.
  const std::string withNuls =
      Wire().lengthText(std::string("bob\0x", 5)).lengthText(std::string("a\0b", 3)).raw(std::string(1, '\0')).bytes;
  peer.put(kSession, "_new_message", withNuls);
  expected += "\nbob : a";
  ASSERT_TRUE(pumpUntil([&] { return board(w) == expected; }));
}

TEST_F(ConnectTest, FullWhiteBoardIsEmptiedAndKeepsTheNewLine) {
  W* w = openWindow("abc");
  const std::string chunk(W::MAX_WHITE_BOARD / 4, 'x');
  const std::string line = "\nabc : " + chunk;
  w->message->value(chunk.c_str());
  for (int i = 0; i < 3; ++i) w->processAndDisplayMsg(W::LOCAL_MESSAGE);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(board(w), line + line + line);
  w->processAndDisplayMsg(W::LOCAL_MESSAGE);
  EXPECT_EQ(messages, std::vector<std::string>{"\nThe white board is running out of history, deleting history"});
  EXPECT_EQ(board(w), line);
}

}  // namespace
}  // namespace connecttest
