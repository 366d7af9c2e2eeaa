// norvdeck's code as a program on the test's display, its per-host port
// sent to the test's keyhub: the panel, its pictures as
// drawn, each button's window, the one-window buttons, and the nested event
// loops (the program ends, with status 0, only when its last window closes).

#include <FL/Fl_Pixmap.H>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "launcher_env.h"
#include "norvdeck_pictures.h"

namespace launchertest {
namespace {

constexpr char kPanel[] = "^Norv$";
constexpr char kMonitorTitle[] = "^Norv Application Performance Monitoring $";
constexpr char kConfigTitle[] = "^Norv Config or Add a Test$";
constexpr char kQueryTitle[] = "^Norv SNMP Query$";
constexpr char kCollabTitle[] = "^Norv Collaborate - Connection UI$";

// Where the panel sits during a test: clear of the windows it opens, which
// appear at the top left of the screen (there is no window manager).
constexpr int kPanelX = 1100;
constexpr int kPanelY = 100;

// Centre of button 1..4 in panel coordinates.
int buttonY(int button) { return 50 + 77 * (button - 1) + 38; }

// An XPM picture read back from its data: the header and the pixels.
struct Picture {
  int w = 0, h = 0, colours = 0, cpp = 0;
  Image image;
};

bool hexRgb(const std::string& text, Rgb* out) {
  unsigned r, g, b;
  if (text.size() != 7 || std::sscanf(text.c_str(), "#%2x%2x%2x", &r, &g, &b) != 3) return false;
  *out = {static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b)};
  return true;
}

Picture parseXpm(const char* const* xpm) {
  Picture p;
  std::istringstream header(xpm[0]);
  header >> p.w >> p.h >> p.colours >> p.cpp;
  if (!header || p.cpp < 1 || p.cpp > 2) return Picture{};
  std::map<std::string, Rgb> table;
  for (int i = 1; i <= p.colours; ++i) {
    const std::string line = xpm[i];
    std::istringstream rest(line.substr(static_cast<size_t>(p.cpp)));
    std::string kind, value;
    rest >> kind >> value;
    Rgb rgb;
    if (kind != "c" || !hexRgb(value, &rgb)) return Picture{};
    table[line.substr(0, static_cast<size_t>(p.cpp))] = rgb;
  }
  if (static_cast<int>(table.size()) != p.colours) return Picture{};
  p.image.w = p.w;
  p.image.h = p.h;
  for (int y = 0; y < p.h; ++y) {
    const std::string row = xpm[1 + p.colours + y];
    if (static_cast<int>(row.size()) != p.w * p.cpp) return Picture{};
    for (int x = 0; x < p.w; ++x) {
      auto it = table.find(row.substr(static_cast<size_t>(x * p.cpp), static_cast<size_t>(p.cpp)));
      if (it == table.end()) return Picture{};
      p.image.px.push_back(it->second);
    }
  }
  return p;
}

struct Placed {
  const char* name;
  const char* const* xpm;
  int x, y, w, h;  // the widget that carries it, in the panel
};

const Placed kPlaced[] = {{"NorvLogo", NorvLogo, 0, 0, 135, 50},
                          {"monitor", monitor, 0, 50, 135, 77},
                          {"Test", Test, 0, 127, 135, 77},
                          {"Manage", Manage, 0, 204, 135, 77},
                          {"collaborate", collaborate, 0, 281, 135, 77}};

// The best share of the widget's inner pixels (its frame left out) that
// equal the picture, over the places the picture could be drawn at.
double bestMatch(const Image& shot, const Picture& pic, const Placed& where) {
  const int inset = 4;
  double best = 0;
  for (int ox = where.x - 12; ox <= where.x + 6; ++ox) {
    for (int oy = where.y - 6; oy <= where.y + 12; ++oy) {
      long same = 0, seen = 0;
      for (int y = where.y + inset; y < where.y + where.h - inset; ++y) {
        for (int x = where.x + inset; x < where.x + where.w - inset; ++x) {
          const int px = x - ox, py = y - oy;
          if (px < 0 || py < 0 || px >= pic.w || py >= pic.h || x >= shot.w || y >= shot.h) continue;
          ++seen;
          if (shot.at(x, y) == pic.image.at(px, py)) ++same;
        }
      }
      if (seen > 3000) best = std::max(best, static_cast<double>(same) / static_cast<double>(seen));
    }
  }
  return best;
}

class DeckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(work.path.empty());
    ASSERT_TRUE(perHost.start()) << perHost.error();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldCwd = cwd;
    // The performance monitor writes its files into the working directory;
    // the test configuration window writes into CONFIG/ of a home of the
    // test's own, a copy of the build's.
    ASSERT_EQ(chdir(work.path.c_str()), 0);
    home = work.path + "/home";
    fs::create_directories(home);
    fs::copy(norvtest::buildHome() + "/CONFIG", home + "/CONFIG", fs::copy_options::recursive);
    ASSERT_TRUE(deck.start({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", DECK_UNDER_TEST, std::to_string(perHost.port()),
                            home}));
    const std::vector<std::string> ids = waitForWindows(kPanel, 1);
    ASSERT_EQ(ids.size(), 1u) << deck.all();
    panel = ids[0];
    moveWindow(panel, kPanelX, kPanelY);
  }
  void TearDown() override {
    if (!oldCwd.empty()) {
      EXPECT_EQ(chdir(oldCwd.c_str()), 0);
    }
  }

  // Presses a button and returns the one window of that title it opened.
  std::string press(int button, const char* title, size_t expectedCount = 1) {
    clickAt(panel, 67, buttonY(button));
    const std::vector<std::string> ids = waitForWindows(title, expectedCount);
    EXPECT_EQ(ids.size(), expectedCount) << title << "\n" << deck.all();
    return ids.empty() ? "" : ids.back();
  }
  void close(const std::string& id, const char* title, size_t left = 0) {
    closeWindow(id);
    EXPECT_EQ(waitForWindows(title, left).size(), left) << title;
  }

  TempDir work;
  std::string home;
  norvtest::KeyhubProcess perHost;
  std::string oldCwd;
  Program deck;
  std::string panel;
};

TEST(DeckPictures, HaveTheSizesColoursAndCodeWidthsOfThePanelAndLoadInFltk) {
  struct Expected {
    int w, h, colours, cpp;
  };
  const Expected expected[] = {{142, 42, 179, 2}, {142, 68, 89, 2}, {142, 68, 64, 1}, {142, 68, 64, 1}, {142, 68, 68, 2}};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(kPlaced[i].name);
    const Picture p = parseXpm(kPlaced[i].xpm);
    EXPECT_EQ(p.w, expected[i].w);
    EXPECT_EQ(p.h, expected[i].h);
    EXPECT_EQ(p.colours, expected[i].colours);
    EXPECT_EQ(p.cpp, expected[i].cpp);
    EXPECT_EQ(p.image.px.size(), static_cast<size_t>(p.w * p.h));
    Fl_Pixmap loaded(kPlaced[i].xpm);
    EXPECT_EQ(loaded.w(), expected[i].w);
    EXPECT_EQ(loaded.h(), expected[i].h);
  }
}

TEST_F(DeckTest, PanelTitledNorvShowsTheLogoAndFourPictureButtons) {
  EXPECT_EQ(sizeOf(panel), "135 360");
  const std::vector<std::string> wmClass = linesOf({"/usr/bin/xprop", "-id", panel, "WM_CLASS"});
  ASSERT_EQ(wmClass.size(), 1u);
  EXPECT_NE(wmClass[0].find("\"Norv\""), std::string::npos) << wmClass[0];

  // Each widget shows its own picture: nearly every inner pixel equals it.
  std::vector<double> matches(5, 0.0);
  Image shot;
  for (int attempt = 0; attempt < 50; ++attempt) {
    shot = screenshot(panel, work.path);
    bool all = shot.w == 135 && shot.h == 360;
    for (size_t i = 0; i < 5; ++i) {
      matches[i] = bestMatch(shot, parseXpm(kPlaced[i].xpm), kPlaced[i]);
      all = all && matches[i] > 0.98;
    }
    if (all) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(shot.w, 135);
  ASSERT_EQ(shot.h, 360);
  for (size_t i = 0; i < 5; ++i) EXPECT_GT(matches[i], 0.98) << kPlaced[i].name;
  // A picture on another widget's place does not pass for it.
  EXPECT_LT(bestMatch(shot, parseXpm(::Test), kPlaced[1]), 0.5);

  closeWindow(panel);
  EXPECT_EQ(deck.finish(), 0) << deck.all();
}

TEST_F(DeckTest, EachButtonOpensItsWindowAndClosingItReturnsToThePanel) {
  struct Case {
    int button;
    const char* title;
    const char* numbered;  // the line the window prints once numbered, or null
  };
  const Case cases[] = {{1, kMonitorTitle, "Perf monitor Id # 0"},
                        {2, kConfigTitle, nullptr},
                        {3, kQueryTitle, "SNMP query Id # 0"},
                        {4, kCollabTitle, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string id = press(c.button, c.title);
    if (c.numbered) {
      EXPECT_TRUE(deck.waitForLine(c.numbered)) << deck.all();
    }
    close(id, c.title);
    EXPECT_TRUE(deck.child.running());
    EXPECT_EQ(windowsTitled(kPanel).size(), 1u);
  }

  // The one-window buttons show their closed window again; still one each.
  for (const Case& c : {cases[1], cases[3]}) {
    SCOPED_TRACE(c.title);
    const std::string id = press(c.button, c.title);
    close(id, c.title);
  }

  closeWindow(panel);
  EXPECT_EQ(deck.finish(), 0) << deck.all();
  EXPECT_EQ(deck.indexOf("Perf monitor Id # 1"), -1);
}

TEST_F(DeckTest, OneConnectionWindowTwoNumberedQueryWindowsAndTheProgramEndsWithItsLastWindow) {
  press(4, kCollabTitle);
  clickAt(panel, 67, buttonY(4));
  // The clicks are served in order: once the query windows are up, the
  // second press of button 4 has been handled too.
  press(3, kQueryTitle, 1);
  press(3, kQueryTitle, 2);
  EXPECT_TRUE(deck.waitForLine("SNMP query Id # 1")) << deck.all();
  EXPECT_LT(deck.indexOf("SNMP query Id # 0"), deck.indexOf("SNMP query Id # 1"));
  EXPECT_EQ(windowsTitled(kCollabTitle).size(), 1u);

  // Closing the panel leaves the program running for its other windows.
  closeWindow(panel);
  EXPECT_EQ(waitForWindows(kPanel, 0).size(), 0u);
  EXPECT_TRUE(deck.child.running());
  EXPECT_EQ(windowsTitled(kQueryTitle).size(), 2u);

  std::vector<std::string> query = windowsTitled(kQueryTitle);
  ASSERT_EQ(query.size(), 2u);
  close(query[0], kQueryTitle, 1);
  close(query[1], kQueryTitle, 0);
  EXPECT_TRUE(deck.child.running());
  const std::vector<std::string> collab = windowsTitled(kCollabTitle);
  ASSERT_EQ(collab.size(), 1u);
  closeWindow(collab[0]);
  EXPECT_EQ(deck.finish(), 0) << deck.all();
}

// The test configuration window's widgets (its panes are windows of their
// own, so these are window coordinates).
constexpr int kAddTestX = 35, kAddTestY = 350;
constexpr int kTestNameX = 265, kTestNameY = 85;
constexpr int kInterfaceX = 365, kInterfaceY = 205;
constexpr int kCommandX = 265, kCommandY = 240;
constexpr int kExecuteX = 265, kExecuteY = 305;

void typeInto(const std::string& window, int x, int y, const std::string& text) {
  clickAt(window, x, y);
  xdotool({"type", "--window", window, text});
}

// An "Interface" test runs its whole command, as typed, with every argument.
TEST_F(DeckTest, AnInterfaceTestRunsItsCommandWithEveryArgument) {
  const std::string marker = work.path + "/mark.sh";
  {
    std::ofstream script(marker);
    script << "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/ran-$#\"\n";
  }
  fs::permissions(marker, fs::perms::owner_all);
  const std::string config = press(2, kConfigTitle);
  ASSERT_FALSE(config.empty());
  clickAt(config, kAddTestX, kAddTestY);
  typeInto(config, kTestNameX, kTestNameY, "LinkStats");
  clickAt(config, kInterfaceX, kInterfaceY);
  typeInto(config, kCommandX, kCommandY, marker + " -s 'link show' lo");
  clickAt(config, kExecuteX, kExecuteY);

  const std::string ran = work.path + "/ran-3";
  for (int i = 0; i < 200 && !fs::exists(ran); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(fs::exists(ran)) << deck.all();
  std::ifstream in(ran);
  std::string args;
  std::getline(in, args);
  EXPECT_EQ(args, "-s|link show|lo|");
  std::ifstream saved(home + "/CONFIG/LinkStats.config");
  std::stringstream text;
  text << saved.rdbuf();
  EXPECT_NE(text.str().find("_COMMAND " + marker + " -s 'link show' lo\n"), std::string::npos) << text.str();

  close(config, kConfigTitle);
  closeWindow(panel);
  EXPECT_EQ(deck.finish(), 0) << deck.all();
}

}  // namespace
}  // namespace launchertest
