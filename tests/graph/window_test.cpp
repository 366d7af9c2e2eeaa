// The graph view as built and as seen on a private X display: its widgets,
// the slide and zoom sliders, events through a real per-host keyhub, and a
// frame of a fixed curve read back from the screen.

#include <FL/Fl_Output.H>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "graph_env.h"
#include "norv_child_process.h"
#include "norv_text_rows.h"
// After GoogleTest: Xlib defines macros that its names collide with.
#include <FL/x.H>

namespace graphtest {
namespace {

using S = Norv_sharedInterface_c;

// A window of another program on this host: records the events its
// per-host client hands it.
struct Recorder : public Norv_sharedInterface_c {
  struct Event {
    double time;
    std::string text;
    int type;
  };
  std::vector<Event> events;
  void announceEvent(double t, char* text, int type) override {
    events.push_back({t, text ? text : "", type});
    delete[] text;
  }
};

// Another per-host client on the same keyhub, as a second program would run.
class Relay {
 public:
  Relay() : client(S::EVENT_CLIENT_ONLY) {
    client.init(nullptr, Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, "relay", 0);
    client.triggerThisUI(&recorder);
    Fl::add_fd(client.getClientSockFd(), FL_READ, onReadable, this);
  }
  ~Relay() { Fl::remove_fd(client.getClientSockFd()); }
  static void onReadable(int, void* data) { static_cast<Relay*>(data)->client.processMessages(); }
  void put(const char* key, const std::string& value) {
    client.put(Norv_internalClient_c::DEFAULT_PATH, key, value.c_str(), static_cast<int>(value.size()) + 1);
  }
  Norv_internalClient_c client;
  Recorder recorder;
};

char* owned(const std::string& s) {
  char* p = new char[s.size() + 1];
  std::copy(s.c_str(), s.c_str() + s.size() + 1, p);
  return p;
}

int frameRequests = 0;
void countFrameRequest() { ++frameRequests; }

using WindowTest = GraphTest;

TEST_F(WindowTest, BuildsItsWidgetsWhereTheLayoutPutsThemAndStaysHidden) {
  Fl_Window* top = view->mainGroup;
  ASSERT_NE(top, nullptr);
  EXPECT_STREQ(top->label(), "Norv Graph View");
  EXPECT_EQ(top->w(), 500);
  EXPECT_EQ(top->h(), 470);
  EXPECT_EQ(top->color(), 46u);
  EXPECT_EQ(top->user_data(), view.get());
  EXPECT_FALSE(top->shown());
  struct Expected {
    const char* what;
    Fl_Widget* widget;
    int x, y, w, h;
    const char* label;
  } widgets[] = {
      {"drawing area", view->glBox, 150, 140, 290, 220, nullptr},
      {"x caption", view->xLabel, 215, 370, 110, 25, nullptr},
      {"y caption", view->yLabel, 30, 140, 110, 35, nullptr},
      {"Scale Y", view->scaleY, 95, 180, 20, 140, "Scale Y"},
      {"Scale X", view->scaleX, 215, 405, 140, 20, "Scale X"},
      {"Slide Y", view->slideY, 40, 180, 20, 140, "Slide Y"},
      {"Slide X", view->slideX, 215, 435, 140, 20, "Slide X"},
      {"title box", view->testName, 150, 25, 300, 25, "Test"},
      {"info box", view->graphInfo, 150, 70, 290, 65, nullptr},
      {"origin box", view->_origin, 110, 385, 60, 40, "Origin   "},
  };
  for (const Expected& e : widgets) {
    SCOPED_TRACE(e.what);
    ASSERT_NE(e.widget, nullptr);
    EXPECT_EQ(e.widget->window(), top);
    EXPECT_EQ(e.widget->x(), e.x);
    EXPECT_EQ(e.widget->y(), e.y);
    EXPECT_EQ(e.widget->w(), e.w);
    EXPECT_EQ(e.widget->h(), e.h);
    if (e.label) {
      EXPECT_STREQ(e.widget->label(), e.label);
    } else {
      EXPECT_EQ(e.widget->label(), nullptr);
    }
  }
  EXPECT_STREQ(view->xLabel->value(), "Time  (sec)");
  EXPECT_STREQ(view->yLabel->value(), "Bandwidth (% rise)");
  for (Fl_Value_Slider* s : {view->scaleX, view->scaleY, view->slideX, view->slideY}) {
    EXPECT_EQ(s->minimum(), -10);
    EXPECT_EQ(s->maximum(), 10);
    EXPECT_EQ(s->step(), 1);
    EXPECT_EQ(s->value(), 0);
  }
  EXPECT_EQ(view->scaleX->type(), FL_HOR_SLIDER);
  EXPECT_EQ(view->slideX->type(), FL_HOR_SLIDER);
  EXPECT_EQ(view->logFile, nullptr);
  EXPECT_EQ(view->browse, nullptr);
  EXPECT_EQ(view->eventClient, nullptr);
  ASSERT_NE(view->internalClient, nullptr);

  view->setTitle("Router 7 ifInOctets");
  EXPECT_STREQ(view->testName->value(), "Router 7 ifInOctets");
  char path[] = "host_snmp_query_0";
  view->setPath(path);
  view->setPath(nullptr);
  EXPECT_STREQ(view->pathName, "host_snmp_query_0");
  EXPECT_NE(view->pathName, path);
}

TEST_F(WindowTest, SlideSlidersMoveTheOriginOneStepPerChange) {
  struct Case {
    const char* what;
    double zoom;
    bool xAxis;
    double from, to;
    const char* origin;
  } cases[] = {
      {"Scale 0, one notch right", 0, true, 0, 1, "1, 0"},
      {"Scale 0, one notch back", 0, true, 1, 0, "-1, 0"},
      {"Scale 3 moves three units", 3, true, 0, 1, "3, 0"},
      {"a jump of five notches is one step", 0, true, 0, 5, "1, 0"},
      {"zoomed out the step stays one unit", -3, true, 0, 1, "1, 0"},
      {"no change, no step", 2, true, 4, 4, "0, 0"},
      {"Slide Y moves only the second number", 2, false, 0, -1, "0, -2"},
  };
  view->setDisplayFn(countFrameRequest);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view->originX = view->originY = 0;
    Fl_Value_Slider* slide = c.xAxis ? view->slideX : view->slideY;
    (c.xAxis ? view->scaleX : view->scaleY)->value(c.zoom);
    (c.xAxis ? view->prevSlideX : view->prevSlideY) = static_cast<int>(c.from);
    slide->value(c.to);
    frameRequests = 0;
    slide->do_callback();
    EXPECT_EQ(origin(), c.origin);
    EXPECT_EQ(frameRequests, 1);
  }
  // The next frame moves the view to the new origin: Slide X one notch at
  // Scale 0 puts the left edge at drawing x 4, and back restores it.
  view->setDisplayFn(g::requestFrame);
  view->scaleX->value(0);
  view->originX = view->originY = view->prevSlideX = 0;
  view->slideX->value(1);
  view->slideX->do_callback();
  g::updateScale();
  g::updateOrigin();
  EXPECT_EQ(g::xmin, 4);
  view->slideX->value(0);
  view->slideX->do_callback();
  g::updateOrigin();
  EXPECT_EQ(g::xmin, 0);
  EXPECT_EQ(origin(), "0, 0");
  // At Scale X 3 one notch is 3 data units, 36 drawing units.
  view->scaleX->value(3);
  view->slideX->value(1);
  view->slideX->do_callback();
  g::updateScale();
  g::updateOrigin();
  EXPECT_EQ(g::xmin, 36);
  frameRequests = 0;
  view->setDisplayFn(countFrameRequest);
  view->scaleY->value(5);
  view->scaleY->do_callback();
  EXPECT_EQ(frameRequests, 1);
}

TEST_F(WindowTest, RemoteEventsAreSentOnTheHostAndLocalOnesAreNot) {
  Relay relay;
  view->announceEvent(1500.25, owned("local only"), S::LOCAL_EVENT);
  view->announceEvent(1600.5, owned("abc"), S::REMOTE_EVENT);
  ASSERT_TRUE(pumpUntil([&] { return !relay.recorder.events.empty(); }));
  pumpUntil([] { return false; }, 0.3);
  // The relay may also be handed the stored event while it starts; the
  // local one never reaches the store.
  for (const Recorder::Event& e : relay.recorder.events) {
    EXPECT_EQ(e.time, 1600.5);
    EXPECT_EQ(e.text, "abc");
  }
  EXPECT_EQ(view->getThisEventTime(), 1600.5);
  EXPECT_STREQ(view->getThisEventDesc(), "abc");
}

TEST_F(WindowTest, EventsOfTheHostReachTheViewAndTheLatestOneStays) {
  Relay relay;
  view->setTitle("title");
  relay.put(S::CONNECTED, "OK");
  relay.put(S::USERNAME, "ann");
  relay.put(S::COLLAB_SERVER, "10.0.0.1");
  relay.put(S::COLLAB_PORT, "8778");
  relay.client.sendEvent("first %s%n", 2000.0);
  relay.client.sendEvent("second", 2001.0);
  ASSERT_TRUE(pumpUntil([&] { return view->getThisEventTime() == 2001.0; }));
  EXPECT_STREQ(view->getThisEventDesc(), "second");
  // The session notice and the settings change nothing in the graph.
  EXPECT_STREQ(view->testName->value(), "title");
  EXPECT_EQ(origin(), "0, 0");
  EXPECT_STREQ(view->userName, "ann");
  EXPECT_STREQ(view->collabServerIP, "10.0.0.1");
  EXPECT_EQ(view->collabServerPort, 8778);
  EXPECT_EQ(view->eventClient, nullptr);
}

// ---------------------------------------------------------------- on screen

struct Screen {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  bool at(int x, int y, unsigned char out[3]) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    out[0] = rgb[i];
    out[1] = rgb[i + 1];
    out[2] = rgb[i + 2];
    return true;
  }
};

bool screenshot(Screen* screen, std::string* error) {
  XSync(fl_display, False);
  char dir[] = "/tmp/graphshotXXXXXX";
  if (!mkdtemp(dir)) return false;
  const std::string file = std::string(dir) + "/root.rgb";
  norvtest::ChildProcess import;
  bool ok = import.start({"/usr/bin/import", "-display", getenv("DISPLAY"), "-window", "root", "-depth", "8",
                          "rgb:" + file},
                         false) &&
            import.wait(30000) == 0;
  std::ifstream in(file, std::ios::binary);
  screen->rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::remove(file.c_str());
  rmdir(dir);
  screen->width = DisplayWidth(fl_display, fl_screen);
  screen->height = DisplayHeight(fl_display, fl_screen);
  if (!ok || screen->rgb.size() != static_cast<size_t>(screen->width) * screen->height * 3) {
    *error = "import failed or gave " + std::to_string(screen->rgb.size()) + " bytes";
    return false;
  }
  return true;
}

using Rgb = bool (*)(const unsigned char*);
bool red(const unsigned char* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }
bool green(const unsigned char* p) { return p[1] > 200 && p[0] < 60 && p[2] < 60; }
bool yellow(const unsigned char* p) { return p[0] > 230 && p[1] > 230 && p[2] < 60; }
bool numberYellow(const unsigned char* p) { return p[0] > 190 && p[0] < 220 && p[1] > 190 && p[1] < 220 && p[2] < 40; }
bool grid(const unsigned char* p) { return p[0] > 70 && p[0] < 85 && p[1] == p[0] && p[2] == p[0]; }
bool black(const unsigned char* p) { return p[0] < 10 && p[1] < 10 && p[2] < 10; }

// The GL window on the screen, drawing position to root pixel.
struct Plot {
  int rootX = 0, rootY = 0, h = 0;
  int px(double dx) const { return rootX + static_cast<int>(dx - g::xmin); }
  int py(double dy) const { return rootY + h - static_cast<int>(dy - g::ymin); }
};

// Whether a pixel of that colour lies within `r` pixels of the drawing
// position.
bool colourNear(const Screen& s, const Plot& plot, double dx, double dy, Rgb is, int r = 1) {
  unsigned char p[3];
  for (int y = plot.py(dy) - r; y <= plot.py(dy) + r; ++y)
    for (int x = plot.px(dx) - r; x <= plot.px(dx) + r; ++x)
      if (s.at(x, y, p) && is(p)) return true;
  return false;
}

TEST_F(WindowTest, ShowsTheCurveItsPointsTheAxisNumbersAndAnEventFromTheHost) {
  Relay relay;
  g::startTimeSource = [] { return 1000.0; };
  view->setTitle("Router 7 ifInOctets");
  view->showWindow();
  ASSERT_TRUE(pumpUntil([&] { return view->mainGroup->shown() && g::glWindow->shown() && g::winWidth > 0; }));

  // The title is the window's on the X display.
  norvtest::ChildProcess search;
  ASSERT_TRUE(search.start({"/usr/bin/xdotool", "search", "--name", "^Norv Graph View$"}));
  std::string id;
  EXPECT_TRUE(search.readLine(&id, 10000));
  EXPECT_EQ(search.wait(10000), 0);
  EXPECT_EQ(std::to_string(fl_xid(view->mainGroup)), id);

  const std::vector<std::pair<double, double>> points = {{5, 10}, {15, 20}, {25, 15}, {35, 30}, {45, 25}, {55, 40}};
  for (auto& p : points) g::addPoint(p.first, p.second);
  relay.client.sendEvent("fan failure", 1030.0);
  ASSERT_TRUE(pumpUntil([] { return g::eventList.size() == 1; }));
  EXPECT_EQ(g::eventDescripts.front(), "fan failure");
  g::glWindow->redraw();
  Fl::flush();
  pumpUntil([] { return false; }, 0.3);

  Plot plot;
  Window child;
  XTranslateCoordinates(fl_display, fl_xid(g::glWindow), RootWindow(fl_display, fl_screen), 0, 0, &plot.rootX,
                        &plot.rootY, &child);
  plot.h = g::glWindow->h();
  Screen screen;
  std::string error;
  ASSERT_TRUE(screenshot(&screen, &error)) << error;

  for (auto& p : points) {
    SCOPED_TRACE(p.first);
    EXPECT_TRUE(colourNear(screen, plot, 4 * p.first, 4 * p.second, red, 0)) << "point marker";
  }
  // The curve between the first two points, (20, 40) to (60, 80).
  EXPECT_TRUE(colourNear(screen, plot, 40, 60, yellow)) << "curve";
  EXPECT_TRUE(colourNear(screen, plot, 30, 50, yellow)) << "curve";
  // The event at 30 s sits on the curve between (25, 15) and (35, 30).
  EXPECT_TRUE(colourNear(screen, plot, 120, 90, green, 0)) << "event marker";
  // Grid lines every 10 units across, away from the curve; black between.
  EXPECT_TRUE(colourNear(screen, plot, 270, 212, grid)) << "grid";
  EXPECT_TRUE(colourNear(screen, plot, 275, 212, black, 0)) << "background";
  // Axis numbers along the bottom: "12" near x 50, "25" near 100, ...
  int numberPixels = 0;
  unsigned char px[3];
  for (int y = plot.py(14); y <= plot.py(1); ++y)
    for (int x = plot.px(45); x < plot.px(280); ++x)
      if (screen.at(x, y, px) && numberYellow(px)) ++numberPixels;
  EXPECT_GT(numberPixels, 30) << "axis numbers drawn with the X font";
  EXPECT_NE(g::fontbase, 0u);

  // Resting the pointer on a point shows it in the info box.
  norvtest::ChildProcess mouse;
  ASSERT_TRUE(mouse.start({"/usr/bin/xdotool", "mousemove", std::to_string(plot.px(60)),
                           std::to_string(plot.py(80))}, false));
  EXPECT_EQ(mouse.wait(10000), 0);
  EXPECT_TRUE(pumpUntil([&] { return info() == "\nTime (sec) = 15.0, Bandwidth (% increase) = 20.0"; })) << info();
}

// The y caption and a point's mouse-over text are wider than their boxes:
// each is shown whole, over a second row, where the box's edge would cut
// the caption to "Bandwidth (% ri" and the point's text before its value.
TEST_F(WindowTest, TheYCaptionAndAPointsTextShowWholeInTheirBoxes) {
  view->showWindow();
  ASSERT_TRUE(pumpUntil([&] { return view->mainGroup->shown() && g::glWindow->shown() && g::winWidth > 0; }));
  g::addPoint(10, 11.7);
  g::addPoint(60, 30);
  g::glWindow->redraw();
  Fl::flush();

  Plot plot;
  Window child;
  XTranslateCoordinates(fl_display, fl_xid(g::glWindow), RootWindow(fl_display, fl_screen), 0, 0, &plot.rootX,
                        &plot.rootY, &child);
  plot.h = g::glWindow->h();
  norvtest::ChildProcess mouse;
  ASSERT_TRUE(mouse.start({"/usr/bin/xdotool", "mousemove", std::to_string(plot.px(40)),
                           std::to_string(plot.py(46.8))}, false));
  EXPECT_EQ(mouse.wait(10000), 0);
  ASSERT_TRUE(pumpUntil([&] { return info() == "\nTime (sec) = 10.0, Bandwidth (% increase) = 11.7"; })) << info();

  EXPECT_STREQ(view->yLabel->value(), "Bandwidth (% rise)");
  const struct {
    const char* what;
    Fl_Widget* box;
    int x, y, w, h;
  } boxes[] = {{"y caption", view->yLabel, 30, 140, 110, 35}, {"point's text", view->graphInfo, 150, 70, 290, 65}};
  for (const auto& b : boxes) {
    SCOPED_TRACE(b.what);
    EXPECT_EQ(norvtest::textRowsDrawn(b.box), 2);
    EXPECT_EQ(b.box->x(), b.x);
    EXPECT_EQ(b.box->y(), b.y);
    EXPECT_EQ(b.box->w(), b.w);
    EXPECT_EQ(b.box->h(), b.h);
  }
}

}  // namespace
}  // namespace graphtest

namespace graphtest {
namespace {

// What a command from the query window does in the tick.
void showByCommand(void* data) {
  g::windowUp = 1;
  static_cast<Norv_graphWindow_c*>(data)->showWindow();
}
void closeByUser(void* data) { static_cast<Norv_graphWindow_c*>(data)->hideWindow(); }

TEST_F(WindowTest, TheLoopServesTimersWhileHiddenAndEndsWhenTheUserClosesTheView) {
  g::windowUp = 0;
  testing::internal::CaptureStderr();
  Fl::add_timeout(0.3, showByCommand, view.get());
  Fl::add_timeout(0.8, closeByUser, view.get());
  g::setCallbackLoop();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g::windowUp, 1);
  EXPECT_FALSE(view->mainGroup->shown());
  EXPECT_EQ(err, "\nWaiting for interrupt");
}

}  // namespace
}  // namespace graphtest
