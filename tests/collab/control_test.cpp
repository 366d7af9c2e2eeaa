// Control hand-over: the answer of one copy to each control message, and
// owner plus two viewers passing the token through a real server.

#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "Norv_collab_eventDB_c.h"
#include "Norv_internalControl_c.h"
#include "Norv_sharedWindow.h"
#include "TESSRAtest_hooks.h"
#include "collab_env.h"
#include "test_window.h"

namespace {

using S = Norv_sharedInterface_c;
using Table = Norv_eventHandler_c;
constexpr char kPath[] = "hostA_testwin_0";

const std::string kAsk =
    "A remote user has requested control over this interface, do you wish to grant him control ? ";
const std::string kGranted = "Ok, you have been granted control over this interface. \nIts all yours!";
const std::string kPassed = "The owner of this interface has passed the control to someone else - You lose control";
const std::string kTaken = "The owner of this interface has taken back control. You have lost control now";
const std::string kDenied =
    "You have been denied control by the remote user, please contact the appropriate person directly";

// One copy of a window with its control widgets and an unconnected client:
// what it puts stays in its record store, where the test reads it.
struct Copy : S {
  explicit Copy(bool ownerCopy) {
    window = std::make_unique<Fl_Window>(100, 100);
    controlGroup = new Fl_Group(0, 0, 100, 50);
    controlGroup->end();
    controlButton = new Fl_Button(0, 60, 100, 20);
    window->end();
    access = ownerCopy ? LOCAL_ACCESS : REMOTE_ACCESS;
    client = std::make_unique<Norv_collab_eventDBclient_c>(0);
    client->setPath(kPath);
    client->setNoWidgets(20);
    client->setAccess(access);
    client->triggerThisUI(this);
    eventClient = client.get();
  }
  void setInControl(bool on) { on ? norvGainControl(this) : norvLoseControl(this); }
  std::string lastPut() {
    int size = 0;
    std::unique_ptr<char[]> v(client->get(kPath, "_control", &size));
    return v ? std::string(v.get(), size) : "";
  }
  void receive(const char* message) {
    client->put(kPath, "_control", "", 0);
    std::string m = message;
    std::string key = "_control";
    std::string path = kPath;
    client->getListener()->readControlMsg(client.get(), &m[0], &key[0], &path[0]);
    norvFlushDialogs();
  }
  std::unique_ptr<Fl_Window> window;
  std::unique_ptr<Norv_collab_eventDBclient_c> client;
};

std::string withNul(const char* t) { return std::string(t, std::strlen(t) + 1); }

// Every dialog goes into `out` ("msg:" or "ask:" before its text); every
// question is answered `answer`.
void recordDialogs(std::string& out, int answer) {
  norvSetDialogHooks([&out](const std::string& t) { out += "msg:" + t; },
                     [&out, answer](const std::string& t) {
                       out += "ask:" + t;
                       return answer;
                     });
}

TEST(ControlMessage, EachCopyAnswersAsItsRoleAndStateSay) {
  struct Row {
    const char* name;
    bool owner, inControl, waiting, shared;
    const char* message;
    int answer;
    int newState, newWaiting;
    std::string put, dialog;
  };
  const std::string granted = withNul(Table::CONTROL_GRANTED), denied = withNul(Table::CONTROL_DENIED);
  const Row rows[] = {
      {"owner grants", true, true, false, true, Table::CONTROL_REQUEST, 1, S::NOT_IN_CONTROL, 0, granted, "ask:" + kAsk},
      {"owner denies", true, true, false, true, Table::CONTROL_REQUEST, 0, S::IN_CONTROL, 0, denied, "ask:" + kAsk},
      {"owner asked while a viewer holds the token", true, false, false, true, Table::CONTROL_REQUEST, 1,
       S::NOT_IN_CONTROL, 0, granted, "ask:" + kAsk},
      {"unshared owner keeps control", true, true, false, false, Table::CONTROL_REQUEST, 1, S::IN_CONTROL, 0, "", ""},
      {"viewer ignores a request", false, false, false, true, Table::CONTROL_REQUEST, 1, S::NOT_IN_CONTROL, 0, "", ""},
      {"waiting viewer gains", false, false, true, true, Table::CONTROL_GRANTED, 0, S::IN_CONTROL, 0, "",
       "msg:" + kGranted},
      {"waiting owner gains quietly", true, false, true, true, Table::CONTROL_GRANTED, 0, S::IN_CONTROL, 0, "", ""},
      {"owner not waiting ignores a grant", true, false, false, true, Table::CONTROL_GRANTED, 0, S::NOT_IN_CONTROL,
       0, "", ""},
      {"holder loses to another's grant", false, true, false, true, Table::CONTROL_GRANTED, 0, S::NOT_IN_CONTROL,
       0, "", "msg:" + kPassed},
      {"idle viewer ignores a grant", false, false, false, true, Table::CONTROL_GRANTED, 0, S::NOT_IN_CONTROL, 0, "",
       ""},
      {"override reaches a waiting viewer", false, false, true, true, Table::OVERRIDE_CONTROL, 0, S::NOT_IN_CONTROL,
       0, granted, "msg:" + kTaken},
      {"override takes the token from its holder", false, true, false, true, Table::OVERRIDE_CONTROL, 0,
       S::NOT_IN_CONTROL, 0, granted, "msg:" + kTaken},
      // Its answer would only replace the stored override that late copies read.
      {"override reaches an idle viewer, which has nothing to give back", false, false, false, true,
       Table::OVERRIDE_CONTROL, 0, S::NOT_IN_CONTROL, 0, "", "msg:" + kTaken},
      {"owner ignores an override", true, true, false, true, Table::OVERRIDE_CONTROL, 0, S::IN_CONTROL, 0, "", ""},
      {"waiting viewer is denied", false, false, true, true, Table::CONTROL_DENIED, 0, S::NOT_IN_CONTROL, 0, "",
       "msg:" + kDenied},
      {"idle viewer ignores a denial", false, false, false, true, Table::CONTROL_DENIED, 0, S::NOT_IN_CONTROL, 0, "",
       ""},
      {"unknown message", false, false, true, true, "_control_whatever", 0, S::NOT_IN_CONTROL, 1, "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string dialog;
    recordDialogs(dialog, r.answer);
    Copy c(r.owner);
    c.setInControl(r.inControl);
    c.waitingForControl = r.waiting;
    c.shareState = r.shared ? S::SHARE_STATE_ON : S::SHARE_STATE_OFF;
    c.receive(r.message);
    EXPECT_EQ(c.controlState, r.newState);
    EXPECT_EQ(c.waitingForControl, r.newWaiting);
    EXPECT_EQ(c.lastPut(), r.put);
    EXPECT_EQ(dialog, r.dialog);
    // The widgets follow the token.
    EXPECT_EQ(c.controlGroup->active() != 0, r.newState == S::IN_CONTROL);
    EXPECT_EQ(c.controlButton->active() != 0, r.newState != S::IN_CONTROL);
  }
  norvSetDialogHooks(nullptr, nullptr);
}

// What a viewer copy does with the control message it finds stored while it
// catches up: only an override says who holds the token now, and nothing
// stored is ever answered.
TEST(ControlMessage, AStoredMessageReadWhileCatchingUpActsOnlyAsTheOwnersOverride) {
  struct Row {
    const char* name;
    bool owner, inControl, waiting;
    const char* stored;
    int newState, newWaiting;
    std::string dialog;
  };
  const Row rows[] = {
      {"the holder gives the token up", false, true, false, Table::OVERRIDE_CONTROL, S::NOT_IN_CONTROL, 0,
       "msg:" + kTaken},
      {"a waiting viewer stops waiting", false, false, true, Table::OVERRIDE_CONTROL, S::NOT_IN_CONTROL, 0,
       "msg:" + kTaken},
      {"an idle viewer has nothing to give up", false, false, false, Table::OVERRIDE_CONTROL, S::NOT_IN_CONTROL, 0,
       ""},
      {"a grant may be the holder's own", false, true, false, Table::CONTROL_GRANTED, S::IN_CONTROL, 0, ""},
      {"a grant is no answer to a wait", false, false, true, Table::CONTROL_GRANTED, S::NOT_IN_CONTROL, 1, ""},
      {"a denial says nothing of the token", false, true, false, Table::CONTROL_DENIED, S::IN_CONTROL, 0, ""},
      {"an old request is never asked", true, true, false, Table::CONTROL_REQUEST, S::IN_CONTROL, 0, ""},
      {"the owner never catches up", true, false, false, Table::OVERRIDE_CONTROL, S::NOT_IN_CONTROL, 0, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string dialog;
    recordDialogs(dialog, 1);
    Copy c(r.owner);
    c.setInControl(r.inControl);
    c.waitingForControl = r.waiting;
    c.shareState = S::SHARE_STATE_ON;
    c.client->getListener()->takeStoredControl(r.stored);
    norvFlushDialogs();
    EXPECT_EQ(c.controlState, r.newState);
    EXPECT_EQ(c.waitingForControl, r.newWaiting);
    EXPECT_EQ(c.lastPut(), "");
    EXPECT_EQ(dialog, r.dialog);
    EXPECT_EQ(c.controlGroup->active() != 0, r.newState == S::IN_CONTROL);
  }
  norvSetDialogHooks(nullptr, nullptr);
}

TEST(ControlMessage, WithoutAWindowNothingHappens) {
  Norv_collab_eventDBclient_c client(0);
  client.setPath(kPath);
  client.setNoWidgets(20);
  std::string m = Table::CONTROL_REQUEST, key = "_control", path = kPath;
  client.getListener()->readControlMsg(&client, &m[0], &key[0], &path[0]);
  EXPECT_EQ(norvPendingDialogs(), 0);
}

TEST(ControlMessage, TwoQuickRequestsGiveTwoQuestionsOneAtATimeNeverASilentDenial) {
  int asking = 0;
  std::vector<std::string> answersPut;
  Copy owner(true);
  owner.shareState = S::SHARE_STATE_ON;
  int questions = 0;
  bool overlapped = false;
  norvSetDialogHooks([](const std::string&) {},
                     [&](const std::string&) {
                       ++questions;
                       if (asking) overlapped = true;
                       ++asking;
                       // The dialog's own loop runs meanwhile: the second
                       // question must wait for this one.
                       norvFlushDialogs();
                       Fl::wait(0.01);
                       --asking;
                       return questions == 1 ? 0 : 1;
                     });
  std::string m1 = Table::CONTROL_REQUEST, m2 = Table::CONTROL_REQUEST, key = "_control", path = kPath;
  owner.client->getListener()->readControlMsg(owner.client.get(), &m1[0], &key[0], &path[0]);
  owner.client->getListener()->readControlMsg(owner.client.get(), &m2[0], &key[0], &path[0]);
  EXPECT_EQ(questions, 0);  // never inside the notice itself
  EXPECT_EQ(norvPendingDialogs(), 2);
  pumpUntil([&] { return norvPendingDialogs() == 0 && asking == 0; }, 2.0);
  EXPECT_EQ(questions, 2);
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(owner.lastPut(), withNul(Table::CONTROL_GRANTED));  // the second answer, yes
  EXPECT_EQ(owner.controlState, S::NOT_IN_CONTROL);
  norvSetDialogHooks(nullptr, nullptr);
}

// Owner and two viewer windows in one process, each with its own clients,
// on one session server and one per-host server.
class ControlScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(perHost.start());
    ASSERT_TRUE(session.start());
    TESSRAtest_mapPort(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, perHost.port);
    owner = std::make_unique<Norv_testWindow_c>(S::IN_CONTROL);
    owner->build();
    ASSERT_TRUE(pumpUntil([&] { return owner->id == 0 && owner->internalClient->getLocalListener()->isInitialized(); }));
    connectSession();
    ASSERT_TRUE(pumpUntil([&] { return owner->shareView->active() != 0; }));
    owner->toggleShare();
    ASSERT_EQ(owner->shareState, S::SHARE_STATE_ON);
  }
  void TearDown() override {
    v2.reset();
    v1.reset();
    owner.reset();
    TESSRAtest_clearAll();
  }
  // What the connection window does after joining a session.
  void connectSession() {
    Norv_internalClient_c relay(0);
    relay.init(nullptr, Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, "relay", 0);
    std::string port = std::to_string(session.port);
    relay.put(relay.getPath(), S::COLLAB_SERVER, "127.0.0.1", 10);
    relay.put(relay.getPath(), S::COLLAB_PORT, port.c_str(), static_cast<int>(port.size()) + 1);
    relay.put(relay.getPath(), S::CONNECTED, "OK", 3);
    // Answered only once the server has taken the puts before it.
    relay.blockingFetch(relay.getPath(), S::CONNECTED);
  }
  std::unique_ptr<Norv_testWindow_c> viewer() {
    auto v = std::make_unique<Norv_testWindow_c>(S::NOT_IN_CONTROL);
    v->setPath(owner->pathName);
    v->build();
    EXPECT_TRUE(pumpUntil([&] { return v->eventClient->connectStatus == Norv_collab_eventDBclient_c::CONNECTED; }));
    return v;
  }
  KeyServer perHost, session;
  DialogRecorder dialogs;
  std::unique_ptr<Norv_testWindow_c> owner, v1, v2;
};

TEST_F(ControlScenario, OverrideWithNoViewerGivesTheOwnerControlAtOnce) {
  owner->pressControl();  // "Override Control" is pressable only once control is gone,
  EXPECT_EQ(owner->controlState, S::IN_CONTROL);  // but an override never locks the owner out
  EXPECT_EQ(owner->waitingForControl, 0);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0], "You have taken back control: A Message has  been sent to inform others");
}

TEST_F(ControlScenario, ALateViewerDoesNotReplayTheLastControlMessage) {
  owner->pressControl();  // "_override_control" is now the stored value
  owner->typeInto(1, "state");
  v1 = viewer();
  ASSERT_TRUE(pumpUntil([&] { return std::string(v1->first->value()) == "state"; }));
  pumpFor(0.3);
  EXPECT_EQ(std::count(dialogs.messages.begin(), dialogs.messages.end(), kTaken), 0);
  EXPECT_EQ(v1->controlState, S::NOT_IN_CONTROL);
  // Never answered: the session still holds the owner's override.
  EXPECT_EQ(storedOn(session.port, owner->pathName, "_control"), std::string("_override_control", 18));
  EXPECT_EQ(owner->controlState, S::IN_CONTROL);
}

TEST_F(ControlScenario, GrantDenyAndOverrideAmongOwnerAndTwoViewers) {
  v1 = viewer();
  v2 = viewer();
  // Grant: v1 asks, the owner says yes.
  dialogs.answers = {1};
  v1->pressControl();
  EXPECT_EQ(v1->waitingForControl, 1);
  ASSERT_TRUE(pumpUntil([&] { return v1->controlState == S::IN_CONTROL && owner->controlState == S::NOT_IN_CONTROL; }));
  EXPECT_EQ(v2->controlState, S::NOT_IN_CONTROL);
  EXPECT_TRUE(owner->controlButton->active());
  EXPECT_TRUE(v1->controlGroup->active());
  // The grant names no addressee: v2 must have seen it go by before it asks,
  // or it would take that old grant for its own. A put of v1's made after
  // the grant marks the point.
  v1->typeInto(1, "after the grant");
  ASSERT_TRUE(pumpUntil([&] { return std::string(v2->first->value()) == "after the grant"; }));

  // Deny: v2 asks, the owner says no; v1 keeps the token.
  dialogs.clear();
  dialogs.answers = {0};
  v2->pressControl();
  ASSERT_TRUE(pumpUntil([&] { return std::count(dialogs.messages.begin(), dialogs.messages.end(), kDenied) == 1; }));
  EXPECT_EQ(v2->waitingForControl, 0);
  EXPECT_EQ(v2->controlState, S::NOT_IN_CONTROL);
  EXPECT_EQ(v1->controlState, S::IN_CONTROL);
  EXPECT_EQ(dialogs.questions.size(), 1u);

  // A grant to v2 moves the token from v1.
  dialogs.clear();
  dialogs.answers = {1};
  v2->pressControl();
  ASSERT_TRUE(pumpUntil([&] { return v2->controlState == S::IN_CONTROL && v1->controlState == S::NOT_IN_CONTROL; }));
  ASSERT_TRUE(pumpUntil([&] { return std::count(dialogs.messages.begin(), dialogs.messages.end(), kPassed) == 1; }));

  // Override with two viewers: the owner has control at once; both viewers
  // are told, neither keeps or waits for the token.
  dialogs.clear();
  v1->pressControl();  // v1 waits when the override comes
  owner->pressControl();
  EXPECT_EQ(owner->controlState, S::IN_CONTROL);
  ASSERT_TRUE(pumpUntil([&] { return std::count(dialogs.messages.begin(), dialogs.messages.end(), kTaken) == 2; }));
  EXPECT_EQ(owner->controlState, S::IN_CONTROL);
  for (auto* v : {v1.get(), v2.get()}) {
    EXPECT_EQ(v->controlState, S::NOT_IN_CONTROL);
    EXPECT_EQ(v->waitingForControl, 0);
  }
  // v1's request still reaches the owner, who says no. Messages name no
  // addressee, so that denial must be in v1 before v1 asks again: a put of
  // the owner's made after it marks the point.
  ASSERT_TRUE(pumpUntil([&] { return dialogs.questions.size() == 1 && norvPendingDialogs() == 0; }));
  owner->typeInto(1, "after the denial");
  ASSERT_TRUE(pumpUntil([&] { return std::string(v1->first->value()) == "after the denial"; }));

  // Override with one viewer left.
  v2.reset();
  dialogs.clear();
  dialogs.answers = {1};
  v1->pressControl();
  ASSERT_TRUE(pumpUntil([&] { return v1->controlState == S::IN_CONTROL; }));
  owner->pressControl();
  ASSERT_TRUE(pumpUntil([&] { return v1->controlState == S::NOT_IN_CONTROL; }));
  EXPECT_EQ(owner->controlState, S::IN_CONTROL);
}

}  // namespace
