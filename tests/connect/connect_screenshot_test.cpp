// The connection window as built and as seen on the (private) X display.
#include <FL/Fl_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Multiline_Output.H>
#include <FL/Fl_Select_Browser.H>
#include <FL/Fl_Window.H>

#include "connect_env.h"
#include "norv_child_process.h"
#include "norv_text_rows.h"

namespace connecttest {
namespace {

using W = Norv_collab_connect_c;

// Serves three checks: the window's label, its X class, and the pattern handed to xdotool, which
// reads it as a regular expression. A title with characters special there would have to be escaped
// for the search.
constexpr char kTitle[] = "Norv Collaborate - Connection UI";

// The first line a program prints, or "" when it fails.
std::string firstLineOf(const std::vector<std::string>& argv) {
  norvtest::ChildProcess child;
  if (!child.start(argv)) return "";
  std::string line;
  // A program that prints nothing also gives "", so an empty result alone does not tell success
  // from failure. The wait below still runs, and a non-zero exit status discards a line already
  // read.
  if (!child.readLine(&line, 20000)) line.clear();
  return child.wait(20000) == 0 ? line : "";
}

// Positions are in window coordinates, as FLTK reports them even for widgets inside nested groups:
// Connect ends at y 112 + 25 = 137, within the server frame's 25 + 121 = 146.
struct Expected {
  const char* what;
  int x, y, w, h;
  const char* label;
};

// A failed ASSERT leaves only this helper, and the calling test goes on. The trace names the
// widget, since every call fails on the same lines.
void expectWidget(Fl_Widget* got, const Expected& e) {
  SCOPED_TRACE(e.what);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->x(), e.x);
  EXPECT_EQ(got->y(), e.y);
  EXPECT_EQ(got->w(), e.w);
  EXPECT_EQ(got->h(), e.h);
  // A null label is a demand too: the widget must then have none.
  if (e.label) {
    ASSERT_NE(got->label(), nullptr);
    EXPECT_STREQ(got->label(), e.label);
  } else {
    EXPECT_EQ(got->label(), nullptr);
  }
}

TEST_F(ConnectTest, WindowHoldsItsWidgetsWhereTheLayoutPutsThem) {
  W* w = openWindow();
  ASSERT_NE(w->window, nullptr);
  EXPECT_EQ(w->window->w(), 435);
  EXPECT_EQ(w->window->h(), 460);
  EXPECT_STREQ(w->window->label(), kTitle);
  EXPECT_STREQ(w->window->xclass(), kTitle);
  // A window that is its own resizable scales all its children with it.
  EXPECT_EQ(w->window->resizable(), w->window);

  // The frame holds everything; the server frame holds server, port and Connect.
  ASSERT_EQ(w->window->children(), 1);
  auto* frame = dynamic_cast<Fl_Group*>(w->window->child(0));
  ASSERT_NE(frame, nullptr);
  expectWidget(frame, {"frame", 10, 10, 415, 440, nullptr});
  EXPECT_EQ(frame->box(), FL_THIN_DOWN_FRAME);
  // Stops the test on a wrong count before the children are taken by index; the order in the group
  // is checked as well.
  ASSERT_EQ(frame->children(), 7);
  auto* serverFrame = dynamic_cast<Fl_Group*>(frame->child(0));
  ASSERT_NE(serverFrame, nullptr);
  expectWidget(serverFrame, {"server frame", 60, 25, 350, 121, nullptr});
  EXPECT_EQ(serverFrame->box(), FL_THIN_DOWN_FRAME);
  ASSERT_EQ(serverFrame->children(), 3);
  EXPECT_EQ(serverFrame->child(0), w->host);
  EXPECT_EQ(serverFrame->child(1), w->port);
  EXPECT_EQ(serverFrame->child(2), w->connect);

  expectWidget(w->host, {"host", 140, 42, 200, 25, "Server\nName"});
  expectWidget(w->port, {"port", 140, 77, 200, 25, "Port"});
  expectWidget(w->connect, {"connect", 215, 112, 70, 25, "Connect"});
  expectWidget(frame->child(1), {"nick", 60, 162, 200, 25, "User\nName"});
  expectWidget(frame->child(2), {"set", 280, 162, 40, 25, "Set"});
  expectWidget(frame->child(3), {"chat", 60, 217, 255, 180, "Messages"});
  expectWidget(frame->child(4), {"users", 335, 217, 80, 180, "Users"});
  expectWidget(frame->child(5), {"message", 60, 412, 255, 25, "Enter\nmsg"});
  expectWidget(frame->child(6), {"send", 335, 412, 55, 25, "Send"});
  EXPECT_EQ(frame->child(1), w->nick);
  EXPECT_EQ(frame->child(3), w->chatWindow);
  EXPECT_EQ(frame->child(4), w->users);
  EXPECT_EQ(frame->child(5), w->message);
  EXPECT_EQ(frame->child(6), w->send);
  EXPECT_EQ(w->chatWindow->align(), FL_ALIGN_TOP);
  EXPECT_EQ(w->users->align(), FL_ALIGN_TOP);

  EXPECT_STREQ(w->host->value(), "");
  EXPECT_STREQ(w->port->value(), "8778");
  EXPECT_STREQ(w->nick->value(), kHostName);
  EXPECT_EQ(w->users->size(), 1);
  // Browser lines count from 1, so the only entry is this host under its default name.
  EXPECT_STREQ(w->users->text(1), kHostName);
  EXPECT_EQ(w->host->when(), FL_WHEN_RELEASE);
  EXPECT_EQ(w->port->when(), FL_WHEN_RELEASE);
  EXPECT_EQ(w->message->when(), FL_WHEN_ENTER_KEY);
}

TEST_F(ConnectTest, WindowOpensOnTheDisplayWithItsTitleAndIsDrawn) {
  W* w = openWindow("abc");
  w->message->value("hello");
  W::sendCallback(w->send, w);
  ASSERT_TRUE(pumpUntil([&] { return w->window->shown() && w->window->visible(); }));

  // The window manager's view: a top-level window with the title.
  std::string id;
  // Each round runs a new search, because the display may list the window later than FLTK reports
  // it shown.
  ASSERT_TRUE(pumpUntil([&] {
    id = firstLineOf({"/usr/bin/xdotool", "search", "--name", kTitle});
    return !id.empty();
  }));
  const std::string tree = [&] {
    norvtest::ChildProcess child;
    std::string all, line;
    if (!child.start({"/usr/bin/xwininfo", "-root", "-tree"})) return all;
    while (child.readLine(&line, 20000)) all += line + "\n";
    child.wait(20000);
    return all;
  }();
  // The quotes make the whole name match, not a longer title that contains it.
  EXPECT_NE(tree.find(std::string("\"") + kTitle + "\""), std::string::npos) << tree;

  // Drawn, not blank: once it is painted, count the colours of a screenshot.
  ASSERT_TRUE(norvtest::drawnOnDisplay(w->window));
  const std::string png = home + "/connection-window.png";
  ASSERT_EQ(firstLineOf({"/usr/bin/import", "-window", "root", png}), "");
  // This check proves the capture, as the empty line above would also come from a failed import.
  ASSERT_TRUE(std::filesystem::exists(png));
  const std::string colours = firstLineOf({"/usr/bin/identify", "-format", "%k\n", png});
  ASSERT_FALSE(colours.empty());
  EXPECT_GT(std::stoi(colours), 4) << "the screenshot looks blank";
  // Keep a copy beside the test for a look by eye.
  std::error_code ignored;
  // With the error code passed, a copy that fails does not throw and leaves the test result alone.
  // The original goes with the home directory in TearDown.
  std::filesystem::copy_file(png, std::filesystem::current_path() / "connect_window.png",
                             std::filesystem::copy_options::overwrite_existing, ignored);
}

TEST_F(ConnectTest, ALongChatLineWrapsInsideTheBoard) {
  W* w = openWindow("abc");
  ASSERT_TRUE(pumpUntil([&] { return w->window->shown() && w->window->visible(); }));
  w->message->value("a chat line of many words that is far longer than one row of the white board can hold");
  W::sendCallback(w->send, w);
  // The text has 85 characters and no line break, so one row of the 255 pixel board would leave 3
  // pixels for each; a second row can only come from wrapping.
  EXPECT_GE(norvtest::textRowsDrawn(w->chatWindow), 2);
  expectWidget(w->chatWindow, {"chat", 60, 217, 255, 180, "Messages"});
}

}  // namespace
}  // namespace connecttest
