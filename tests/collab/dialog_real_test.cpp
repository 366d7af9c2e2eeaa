// The dialog seam through FLTK's own boxes on a real X server, answered the
// way a user answers them: with a click that xdotool sends to the dialog
// window. The text a box shows is read from the box's widget in the
// program's own widget tree; the X window is found and checked with
// xwininfo.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "collab_env.h"
#include "norv_child_process.h"
#include "real_dialog.h"

namespace {

const std::string kAsk =
    "A remote user has requested control over this interface, do you wish to grant him control ? ";

// Starts an owner copy of the driven window on FLTK's own dialog boxes,
// with `more` switches; true once it is ready.
bool startWithRealDialogs(DrivenProgram& window, int hostPort, const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = windowArgs("owner", hostPort);
  args.push_back("--real-dialogs");
  args.insert(args.end(), more.begin(), more.end());
  return window.start(args) && !window.waitFor("@@READY", 10000).empty();
}

TEST(RealDialogs, AQuestionThatArrivesWhileOneIsOpenWaitsWithoutSpinningAndTheOpenOneAnswersAClick) {
  KeyServer perHost, session;
  ASSERT_TRUE(perHost.start());
  ASSERT_TRUE(session.start());
  DrivenProgram owner;
  ASSERT_TRUE(startWithRealDialogs(owner, perHost.port));
  const std::string path =
      field(stateWhen(owner, [](const std::string& s) { return !field(s, "path").empty(); }), "path");
  announceSession(perHost.port, session.port);
  stateWhen(owner, [](const std::string& s) { return field(s, "shareactive") == "1"; });
  ASSERT_EQ(field(owner.command("share"), "share"), "5");

  DrivenProgram first, second;
  for (DrivenProgram* viewer : {&first, &second}) {
    ASSERT_TRUE(viewer->start(windowArgs("viewer", perHost.port, path)));
    ASSERT_FALSE(viewer->waitFor("@@READY", 10000).empty());
    ASSERT_EQ(field(stateWhen(*viewer, [](const std::string& s) { return field(s, "connected") == "13"; }),
                    "connected"),
              "13");
  }

  // The first viewer asks: the owner's question is on screen.
  first.command("control");
  std::string dialog = dialogWhen(owner, [](const std::string& d) { return isOn(d); });
  ASSERT_TRUE(isOn(dialog)) << dialog;
  EXPECT_EQ(field(dialog, "text"), kAsk);
  EXPECT_TRUE(viewable(field(dialog, "xid")));
  // The second asks while it is open: its question waits.
  second.command("control");
  dialog = dialogWhen(owner, [](const std::string& d) { return field(d, "pending") == "1"; });
  ASSERT_EQ(field(dialog, "pending"), "1") << dialog;

  // Waiting costs next to nothing (it spun at a whole core).
  const long before = norvtest::cpuMs(owner.pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long used = norvtest::cpuMs(owner.pid()) - before;
  EXPECT_LT(used, 200) << "ms of CPU used in 2 s";

  // Yes, clicked: both waiting viewers gain the token, the owner gives it up.
  ASSERT_TRUE(click(dialog, "Yes")) << dialog;
  for (DrivenProgram* viewer : {&first, &second})
    EXPECT_EQ(field(stateWhen(*viewer, [](const std::string& s) { return field(s, "control") == "1"; }), "control"),
              "1");
  EXPECT_EQ(field(owner.command("state"), "control"), "2");

  // Then the second question shows; No, clicked, closes it.
  dialog = dialogWhen(owner, [](const std::string& d) { return isOn(d) && field(d, "pending") == "0"; });
  ASSERT_TRUE(isOn(dialog)) << dialog;
  EXPECT_EQ(field(dialog, "text"), kAsk);
  EXPECT_TRUE(viewable(field(dialog, "xid")));
  ASSERT_TRUE(click(dialog, "No")) << dialog;
  dialog = dialogWhen(owner, [](const std::string& d) { return !isOn(d); });
  EXPECT_EQ(dialog, "none|pending=0");

  EXPECT_TRUE(quitAll({&owner, &first, &second}));
}

// A message box asked for while a question is on screen (from a callback
// that runs inside the question's loop) would be closed unseen by FLTK: it
// waits, the question stays, and once the question is answered the message
// shows with its text.
TEST(RealDialogs, AMessageRaisedWhileAQuestionIsOpenShowsOnceTheQuestionCloses) {
  KeyServer perHost;
  ASSERT_TRUE(perHost.start());
  DrivenProgram window;
  ASSERT_TRUE(startWithRealDialogs(window, perHost.port));
  const std::string question = "Go on with the test?", message = "The settings were saved.";

  window.command("ask " + question);
  std::string dialog = dialogWhen(window, [](const std::string& d) { return isOn(d); });
  ASSERT_TRUE(isOn(dialog)) << dialog;
  EXPECT_EQ(field(dialog, "text"), question);
  window.command("message " + message);
  dialog = dialogWhen(window, [](const std::string& d) { return field(d, "pending") == "1"; });
  EXPECT_EQ(field(dialog, "pending"), "1") << dialog;
  EXPECT_EQ(field(dialog, "text"), question) << dialog;
  EXPECT_TRUE(viewable(field(dialog, "xid")));

  ASSERT_TRUE(click(dialog, "Yes")) << dialog;
  dialog = dialogWhen(window, [&](const std::string& d) { return isOn(d) && field(d, "text") == message; });
  ASSERT_EQ(field(dialog, "text"), message) << dialog;
  EXPECT_EQ(field(dialog, "pending"), "0");
  EXPECT_TRUE(viewable(field(dialog, "xid")));
  ASSERT_TRUE(click(dialog, "Close")) << dialog;
  EXPECT_EQ(dialogWhen(window, [](const std::string& d) { return !isOn(d); }), "none|pending=0");
  EXPECT_TRUE(quitAll({&window}));
}

TEST(RealDialogs, ATextFromTheNetworkWithFormatConversionsIsShownWordForWord) {
  KeyServer perHost;
  ASSERT_TRUE(perHost.start());
  DrivenProgram shower, sender;
  ASSERT_TRUE(sender.start(windowArgs("owner", perHost.port)));
  ASSERT_FALSE(sender.waitFor("@@READY", 10000).empty());
  ASSERT_TRUE(startWithRealDialogs(shower, perHost.port, {"--show-events"}));
  // Numbered after the sender: the host's store has been read, so the
  // events that follow arrive once each.
  ASSERT_EQ(field(stateWhen(shower, [](const std::string& s) { return field(s, "id") == "1"; }), "id"), "1");

  for (const std::string text : {"100% %s %n", "%s%s%s%s%s%s%s%s%n%n", "%08x.%08x.%p %999999999d"}) {
    SCOPED_TRACE(text);
    sender.command("event " + text);
    std::string dialog = dialogWhen(shower, [](const std::string& d) { return isOn(d); });
    ASSERT_TRUE(isOn(dialog)) << dialog;
    EXPECT_EQ(field(dialog, "text"), text);
    EXPECT_TRUE(viewable(field(dialog, "xid")));
    ASSERT_TRUE(click(dialog, "Close")) << dialog;
    dialog = dialogWhen(shower, [](const std::string& d) { return !isOn(d); });
    EXPECT_EQ(dialog, "none|pending=0");
  }
  EXPECT_TRUE(quitAll({&shower, &sender}));
}

}  // namespace
