// The dialog seam through FLTK's own boxes on a real X server, answered the
// way a user answers them: with a click that xdotool sends to the dialog
// window. The text a box shows is read from the box's widget in the
// program's own widget tree; the X window is found and checked with
// xwininfo.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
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

// Where a window lies on the screen, and the screen's size, as xwininfo
// reads them: x, y, width, height.
std::vector<int> placeOf(const std::vector<std::string>& xwininfoArgs) {
  const std::string info = outputOf(xwininfoArgs);
  std::vector<int> place;
  for (const char* name : {"Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"}) {
    const size_t at = info.find(name);
    place.push_back(at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::strlen(name)));
  }
  return place;
}

// The text without its blanks and line breaks ("~" as the driver shows
// them): a box breaks a line at a blank, or inside a word longer than a line.
std::string withoutBreaks(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '~'; }), text.end());
  return text;
}

// FLTK sized a box to its longest line: a line of 1,500 pixels put the end
// of the text and the Close button off the screen. The box shows the whole
// text over lines, and lies within the screen; only a text taller than the
// screen is cut, with "..." after what fits.
TEST(RealDialogs, ALongTextIsShownOverLinesAndTheBoxWithItsButtonsLiesWithinTheScreen) {
  KeyServer perHost;
  ASSERT_TRUE(perHost.start());
  DrivenProgram window;
  ASSERT_TRUE(startWithRealDialogs(window, perHost.port));
  std::string words;
  for (int i = 0; i < 30; ++i) words += "the refused name came from another copy ";
  std::string pages;
  for (int i = 0; i < 10; ++i) pages += words;
  const struct {
    const char* what;
    std::string text;
    bool whole;  // the whole text is shown
  } cases[] = {
      {"a line of words", words, true},
      {"a word longer than the screen", "The log file name \"" + std::string(400, 'x') + ".log\" was refused.", true},
      {"more lines than the screen holds", pages, false},
  };
  const std::vector<int> screen = placeOf({"/usr/bin/xwininfo", "-root"});
  ASSERT_GT(screen[2], 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    window.send("message " + c.text);
    std::string dialog = dialogWhen(window, [](const std::string& d) { return isOn(d); });
    ASSERT_TRUE(isOn(dialog)) << dialog;
    const std::string shown = field(dialog, "text");
    if (c.whole) {
      EXPECT_EQ(withoutBreaks(shown), withoutBreaks(c.text));
      EXPECT_NE(shown.find('~'), std::string::npos) << "shown on one line";
    } else {
      EXPECT_EQ(shown.rfind(words.substr(0, 20), 0), 0u) << shown.substr(0, 40);
      EXPECT_EQ(shown.substr(shown.size() - 4), "~...");
    }
    const std::vector<int> box = placeOf({"/usr/bin/xwininfo", "-id", field(dialog, "xid")});
    EXPECT_GE(box[0], 0);
    EXPECT_GE(box[1], 0);
    EXPECT_LE(box[0] + box[2], screen[2]) << "the box is " << box[2] << " wide at " << box[0];
    EXPECT_LE(box[1] + box[3], screen[3]) << "the box is " << box[3] << " high at " << box[1];
    ASSERT_TRUE(click(dialog, "Close")) << dialog;
    EXPECT_EQ(dialogWhen(window, [](const std::string& d) { return !isOn(d); }), "none|pending=0");
  }
  EXPECT_TRUE(quitAll({&window}));
}

}  // namespace
